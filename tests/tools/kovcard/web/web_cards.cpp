#include "tests/tools/kovcard/web/web_cards.h"

#include <algorithm>

#include "tools/kovcard/demo_card.h"
#include "tools/kovcard/demo_clip.h"

namespace kovtest {

std::unique_ptr<kovsim::CardImage> make_web_card(const std::string& path) {
  auto card = std::make_unique<kovsim::CardImage>(path);
  kovsim::FileRecipe recipe;
  recipe.frame_rate = kovcard::kDemoClipFrameRate;
  recipe.packets = kovcard::demo_packets(kWebCardFrames, 2, true);
  recipe.block_data_limit = 32 * 1024;
  card->record(kovsim::kE, recipe);
  card->record(kovsim::kE, recipe);
  kovsim::FileRecipe hostile = recipe;
  hostile.name = kHostileName;
  card->record(kovsim::kR, hostile);
  kovsim::FileRecipe paused = recipe;
  for (kovsim::PacketRecipe& p : paused.packets)
    if (p.stamp >= kPauseAtStamp) p.stamp += kPauseMilliseconds;
  card->record(kovsim::kP, paused);
  card->flush();
  return card;
}

std::unique_ptr<kovsim::CardImage> make_long_card(const std::string& path, uint32_t count) {
  auto card = std::make_unique<kovsim::CardImage>(path);
  kovsim::FileRecipe recipe;
  recipe.blocks = 1;
  recipe.packets_per_block = 3;
  recipe.payload_bytes = 64;
  card->record_many(kovsim::kE, count, recipe);
  card->flush();
  return card;
}

std::unique_ptr<kovsim::CardImage> make_long_recording_card(const std::string& path, uint32_t frames) {
  auto card = std::make_unique<kovsim::CardImage>(path);
  kovsim::FileRecipe recipe;
  recipe.frame_rate = kovcard::kDemoClipFrameRate;
  recipe.packets = kovcard::demo_packets(frames, 2, true);
  recipe.block_data_limit = 32 * 1024;
  card->record(kovsim::kE, recipe);
  card->flush();
  return card;
}

std::unique_ptr<kovsim::CardImage> make_unopened_channel_card(const std::string& path) {
  auto card = std::make_unique<kovsim::CardImage>(path);
  kovsim::FileRecipe recipe;
  recipe.frame_rate = kovcard::kDemoClipFrameRate;
  recipe.packets = kovcard::demo_packets(kWebCardFrames, 2, true);
  recipe.block_data_limit = 32 * 1024;
  auto first = std::find_if(recipe.packets.begin(), recipe.packets.end(),
                            [](const kovsim::PacketRecipe& p) { return p.channel == 1 && p.kind == 1; });
  if (first != recipe.packets.end()) recipe.packets.erase(first);
  card->record(kovsim::kE, recipe);
  card->flush();
  return card;
}

}  // namespace kovtest
