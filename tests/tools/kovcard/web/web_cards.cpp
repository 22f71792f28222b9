/*
 * Each builder creates a CardImage at the given path, records one or more FileRecipes into its
 * rings, flushes it and hands ownership to the caller. The demo clip recipe is the common base,
 * and variants are made by editing its packets or name before recording; only the long card uses a
 * small recipe of its own.
 */
#include "tests/tools/kovcard/web/web_cards.h"

#include <algorithm>

#include "tools/kovcard/demo_card.h"
#include "tools/kovcard/demo_clip.h"

namespace kovtest {

namespace {
// The demo clip's frames on both channels, in blocks of 32 KiB: small
// enough that a recording spans many blocks.
kovsim::FileRecipe web_recipe(uint32_t frames) {
  kovsim::FileRecipe recipe;
  recipe.frame_rate = kovcard::kDemoClipFrameRate;
  recipe.packets = kovcard::demo_packets(frames, 2, true);
  recipe.block_data_limit = 32 * 1024;
  return recipe;
}
}  // namespace

std::unique_ptr<kovsim::CardImage> make_web_card(const std::string& path) {
  auto card = std::make_unique<kovsim::CardImage>(path);
  kovsim::FileRecipe recipe = web_recipe(kWebCardFrames);
  // The same recipe goes in twice, so ring E gets two recordings with equal content.
  card->record(kovsim::kE, recipe);
  card->record(kovsim::kE, recipe);
  kovsim::FileRecipe hostile = recipe;
  hostile.name = kHostileName;
  card->record(kovsim::kR, hostile);
  kovsim::FileRecipe paused = recipe;
  // All later packets shift by the same amount, which keeps their spacing: stamp 1499 stays, 1500
  // becomes 5500.
  for (kovsim::PacketRecipe& p : paused.packets)
    if (p.stamp >= kPauseAtStamp) p.stamp += kPauseMilliseconds;
  card->record(kovsim::kP, paused);
  card->flush();
  return card;
}

std::unique_ptr<kovsim::CardImage> make_long_card(const std::string& path, uint32_t count) {
  auto card = std::make_unique<kovsim::CardImage>(path);
  kovsim::FileRecipe recipe;
  // Three 64-byte payloads in a single block keep each recording tiny, as `count` may be large.
  recipe.blocks = 1;
  recipe.packets_per_block = 3;
  recipe.payload_bytes = 64;
  card->record_many(kovsim::kE, count, recipe);
  card->flush();
  return card;
}

std::unique_ptr<kovsim::CardImage> make_long_recording_card(const std::string& path, uint32_t frames) {
  auto card = std::make_unique<kovsim::CardImage>(path);
  kovsim::FileRecipe recipe = web_recipe(frames);
  card->record(kovsim::kE, recipe);
  card->flush();
  return card;
}

std::unique_ptr<kovsim::CardImage> make_unopened_channel_card(const std::string& path) {
  auto card = std::make_unique<kovsim::CardImage>(path);
  kovsim::FileRecipe recipe = web_recipe(kWebCardFrames);
  // Only the first match is erased, so the channel keeps its later packets; without a match the
  // recording stays whole.
  auto first = std::find_if(recipe.packets.begin(), recipe.packets.end(),
                            [](const kovsim::PacketRecipe& p) { return p.channel == 1 && p.kind == 1; });
  if (first != recipe.packets.end()) recipe.packets.erase(first);
  card->record(kovsim::kE, recipe);
  card->flush();
  return card;
}

}  // namespace kovtest
