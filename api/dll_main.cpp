// Start-up of KOVLib.dll. The library needs nothing done at load or unload:
// its state is static data that is valid from the moment the image is mapped,
// and nothing is touched on the card until the caller asks.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
