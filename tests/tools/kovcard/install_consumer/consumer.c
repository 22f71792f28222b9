/* Uses the installed library through its C header only: creates a handle,
 * maps no card, finds none, and says so. */
#include <kov_lib.h>
#include <stdio.h>

int main(void) {
  KOV_HANDLE h = KOV_Create();
  uint8_t drive = 0;
  uint8_t version[KOV_VERSION_RECORD_BYTES] = {0};
  if (!h) return 1;
  kov_set_read_only(1);
  kov_map_drive(1, "/dev/null");
  KOV_Check_Kov_Device(h, &drive, version);
  KOV_Check_Version(h, version);
  printf("drive %u lib %s\n", (unsigned)drive, (const char*)version);
  KOV_Delete(h);
  return drive == 0 ? 0 : 1;
}
