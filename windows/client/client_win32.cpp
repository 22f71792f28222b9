// A 32-bit Windows console program that uses KOVLib.dll the way the viewer
// does: LoadLibraryA("KOVLib.dll"), every entry point looked up by name and by
// ordinal, calls through stdcall function pointers. Before the road it checks
// the export table as a loader sees it and proves that the stack check can
// fail. The road's transcript goes to the file named by the first argument.
//
//   kov_client.exe <transcript file>
//   kov_client.exe --exports     the checks and the null-handle calls only,
//                                no card: safe with the shipped DLL
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "checked_call.h"
#include "kov_api.h"
#include "viewer_road.h"

namespace {

int g_failures = 0;

void check(bool ok, const char* what, const char* detail = "") {
  if (ok) return;
  ++g_failures;
  std::printf("FAILED %s %s\n", what, detail);
}

FARPROC by_ordinal(HMODULE dll, int ordinal) {
  return GetProcAddress(dll, reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(ordinal)));
}

// Every entry point under its name and at its ordinal, one address for both.
bool resolve(HMODULE dll, KovApi& api) {
  int found = 0;
#define KOV_CLIENT_RESOLVE(ordinal, name, member, decl)                                 \
  {                                                                                     \
    FARPROC named = GetProcAddress(dll, name);                                          \
    FARPROC numbered = by_ordinal(dll, ordinal);                                        \
    check(named != nullptr, "export by name", name);                                    \
    check(numbered != nullptr, "export by ordinal", name);                              \
    check(named == numbered, "name and ordinal give one address", name);                \
    if (named && named == numbered) ++found;                                            \
    api.member = reinterpret_cast<decltype(api.member)>(reinterpret_cast<void*>(named)); \
  }
  KOV_CLIENT_EXPORTS(KOV_CLIENT_RESOLVE)
#undef KOV_CLIENT_RESOLVE
  std::printf("exports: %d names found at their ordinals\n", found);
  for (int ordinal : kEmptyOrdinals) {
    char what[32];
    std::snprintf(what, sizeof what, "ordinal %d", ordinal);
    check(by_ordinal(dll, ordinal) == nullptr, "empty ordinal stays empty", what);
  }
  check(by_ordinal(dll, kOrdinalSlots + 1) == nullptr, "no ordinal past the table", "");
  check(api.SetConfig == api.Set_Config, "ordinals 20 and 21 are one function", "");
  // The decorated names are the only names of these entry points.
  static const char* const absent[] = {"KOV_SetConfig",      "KOV_Set_Config",  "KOV_Check_Version",
                                       "KOV_Check_Version@8", "KOV_Create@0",    "_KOV_Create@0",
                                       "kov_map_drive",       "kov_set_read_only",
                                       "kov_last_error",      "kov_last_error_message",
                                       "kov_drive_path",      "kov_map_drive_sectors",
                                       "kov_map_drive_holes"};
  for (const char* name : absent) check(GetProcAddress(dll, name) == nullptr, "not exported", name);
  return g_failures == 0;
}

// A function that leaves its arguments on the stack, as a cdecl build of an
// entry point would: the stack check must see it.
extern "C" __attribute__((noinline, cdecl)) int32_t cdecl_probe(KOV_HANDLE h, uint32_t v) {
  return h ? static_cast<int32_t>(v) : 0;
}

void stack_check_can_fail(const KovApi& api) {
#if KOV_CLIENT_STACK_CHECK
  const uint32_t words[2] = {0, 7};
  int32_t delta = 0;
  road::kov_call_words(reinterpret_cast<const void*>(&cdecl_probe), words, 2, &delta);
  std::printf("stack check of a cdecl function: ESP off by %d bytes\n", static_cast<int>(delta));
  check(delta == -8, "the stack check catches a cdecl callee", "");
  // KOV_Delete (null handle: returns at once) removes its one argument; a
  // second word pushed for it stays behind, and the check sees that too.
  road::kov_call_words(reinterpret_cast<const void*>(api.Delete), words, 2, &delta);
  std::printf("stack check of KOV_Delete given two words: ESP off by %d bytes\n",
              static_cast<int>(delta));
  check(delta == -4, "the stack check catches a wrong argument count", "");
#else
  (void)api;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kov_client <transcript file>\n");
    return 2;
  }
  HMODULE dll = LoadLibraryA("KOVLib.dll");
  if (!dll) {
    std::printf("FAILED LoadLibraryA(\"KOVLib.dll\"): error %lu\n", GetLastError());
    return 1;
  }
  KovApi api;
  resolve(dll, api);
  if (g_failures) {
    std::printf("export table broken; the road is not run\n");
    return 1;
  }
  stack_check_can_fail(api);

  if (std::strcmp(argv[1], "--exports") == 0) {
    // Every entry point called once with a null handle: nothing opens a drive.
    int road_failures = road::run_null_handle_road(api, stdout);
    const road::StackRecord& s = road::stack_record();
    std::printf("stack: %d calls checked, %d left ESP elsewhere\n", s.calls, s.faults);
    check(s.faults == 0 && s.calls > 0, "every call removes exactly its own arguments", "");
    check(road_failures == 0, "the null-handle rule holds", "");
    FreeLibrary(dll);
    std::printf("%s\n", g_failures ? "client: FAILED" : "client: ok");
    return g_failures ? 1 : 0;
  }

  std::FILE* out = std::fopen(argv[1], "wb");
  if (!out) {
    std::printf("FAILED cannot write %s\n", argv[1]);
    return 1;
  }
  int road_failures = road::run_null_handle_road(api, out);
  road_failures += road::run_viewer_road(api, out);
  std::fclose(out);

  const road::StackRecord& s = road::stack_record();
  std::printf("stack: %d calls checked, %d left ESP elsewhere\n", s.calls, s.faults);
  check(s.faults == 0, "every call removes exactly its own arguments", "");
  check(road_failures == 0, "the road's rules hold", "");
  FreeLibrary(dll);
  std::printf("%s\n", g_failures ? "client: FAILED" : "client: ok");
  return g_failures ? 1 : 0;
}
