// Every entry point called with a null handle, each with arguments that
// would make it do something were the handle a real one: read and write a
// sector, format, write the configuration, fill the lists, look a recording
// up, play. The tests that hold the null-handle rule (before a card is known,
// and once one is known and playing) run the same table.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "api/kov_lib.h"

namespace kovtest {

struct NullHandleCall {
  const char* name;
  std::function<int64_t()> call;  // the entry point's result, 0 for those without one
};

struct NullHandleArgs {
  KOV_DEVICE device = nullptr;  // a device open on the card, through a real handle
  uint8_t* bytes = nullptr;     // an output area of KOV_MAX_PAYLOAD_BYTES bytes
  uint32_t* words = nullptr;    // an output area of at least 300 words
  std::string name;             // a recording's name
  uint32_t write_sector = 0;    // the sector KOV_Write is given
  uint32_t play_start = 0;      // the start sector KOV_PB_Start is given
};

// The configuration text the two configuration writes are given.
inline char null_handle_config[] = "config text";

inline std::vector<NullHandleCall> null_handle_calls(const NullHandleArgs& args) {
  const KOV_HANDLE n = nullptr;
  KOV_DEVICE dev = args.device;
  uint8_t* b = args.bytes;
  uint32_t* w = args.words;
  char* c = reinterpret_cast<char*>(b);
  const std::string name = args.name;
  const uint32_t write_sector = args.write_sector, play_start = args.play_start;
  return {
      {"KOV_Delete", [=] { KOV_Delete(n); return 0; }},
      {"KOV_Open", [=] { return KOV_Open(n, 1) != nullptr; }},
      {"KOV_Close", [=] { KOV_Close(n, dev); return 0; }},
      {"KOV_Read", [=] { return KOV_Read(n, dev, 0, 0, b, 1); }},
      {"KOV_Write", [=] { return KOV_Write(n, dev, write_sector, 0, b, 1); }},
      {"KOV_Check_Kov_Device", [=] { return KOV_Check_Kov_Device(n, b, b + 8); }},
      {"KOV_Check_Version", [=] { return KOV_Check_Version(n, b); }},
      {"KOV_Format", [=] { return KOV_Format(n); }},
      {"KOV_SetConfig", [=] { return KOV_SetConfig(n, null_handle_config, sizeof null_handle_config); }},
      {"KOV_Set_Config", [=] { return KOV_Set_Config(n, null_handle_config, sizeof null_handle_config); }},
      {"KOV_Get_File_Cnt", [=] { return KOV_Get_File_Cnt(n, 0); }},
      {"KOV_Get_File_List", [=] { return KOV_Get_File_List(n, 0, 10, c, w, w + 100); }},
      {"KOV_Get_File_List_tt",
       [=] { return KOV_Get_File_List_tt(n, 0, 10, c, w, w + 100, w + 200); }},
      {"KOV_Get_File_Index_Info", [=] { return KOV_Get_File_Index_Info(n, 0, 0, 0, b); }},
      {"KOV_Get_File_Info", [=] { return KOV_Get_File_Info(n, 0, name.c_str(), b); }},
      {"KOV_Get_File_Flag", [=] { return KOV_Get_File_Flag(n, b, b + 1, b + 2, b + 3, b + 4); }},
      {"KOV_Get_PartitionSize",
       [=] { return KOV_Get_PartitionSize(n, w, w + 1, w + 2, w + 3, w + 4); }},
      {"KOV_Get_PB_Pos", [=] { return KOV_Get_PB_Pos(n, 0, name.c_str()); }},
      {"KOV_Find_Start_Stop", [=] { return KOV_Find_Start_Stop(n, dev, 0, w, w + 1, w + 2); }},
      {"KOV_PB_Init", [=] { KOV_PB_Init(n); return 0; }},
      {"KOV_PB_DeInit", [=] { KOV_PB_DeInit(n); return 0; }},
      {"KOV_PB_Start", [=] { KOV_PB_Start(n, 0, 0, play_start); return 0; }},
      {"KOV_PB_Stop", [=] { KOV_PB_Stop(n); return 0; }},
      {"KOV_Read_Frame", [=] { return KOV_Read_Frame(n, b, b + 1, b + 2, w, b + 16, w + 1); }},
      {"KOV_Set_Seek_Pos", [=] { return KOV_Set_Seek_Pos(n, 1, 10, w); }},
      {"KOV_Make_Play_File", [=] { return KOV_Make_Play_File(n, name.c_str(), b, b + 512); }},
      {"KOV_Make_Avi_File", [=] { return KOV_Make_Avi_File(n, name.c_str()); }},
      {"KOV_Stop_Make_Play_File", [=] { return KOV_Stop_Make_Play_File(n); }},
      {"KOV_Set_Pcfolder", [=] { return KOV_Set_Pcfolder(n, "D:\\Elsewhere\\"); }},
      {"KOV_FAT_PB_Start", [=] { KOV_FAT_PB_Start(n, 1, 2); return 0; }},
      {"KOV_FAT_PB_Stop", [=] { KOV_FAT_PB_Stop(n); return 0; }},
  };
}

}  // namespace kovtest
