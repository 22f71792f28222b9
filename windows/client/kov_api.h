// The viewer's view of the library: one typed function pointer per entry
// point, with the library's own declarations (stdcall on 32-bit Windows).
// The Windows client fills the table from KOVLib.dll by name and by ordinal;
// the Linux twin fills it with the addresses of libkov.so's functions.
#pragma once
#include "api/kov_lib.h"

// ordinal, exported name, member, declaration it is typed after
#define KOV_CLIENT_EXPORTS(X)                                             \
  X(1, "KOV_Create", Create, KOV_Create)                                  \
  X(2, "KOV_Delete", Delete, KOV_Delete)                                  \
  X(3, "KOV_Open", Open, KOV_Open)                                        \
  X(4, "KOV_Close", Close, KOV_Close)                                     \
  X(5, "KOV_Read", Read, KOV_Read)                                        \
  X(6, "KOV_Write", Write, KOV_Write)                                     \
  X(7, "KOV_Check_Kov_Device", Check_Kov_Device, KOV_Check_Kov_Device)    \
  X(8, "KOV_Get_File_Flag", Get_File_Flag, KOV_Get_File_Flag)             \
  X(9, "KOV_Get_File_Cnt", Get_File_Cnt, KOV_Get_File_Cnt)                \
  X(10, "KOV_Get_File_List", Get_File_List, KOV_Get_File_List)            \
  X(11, "KOV_Find_Start_Stop", Find_Start_Stop, KOV_Find_Start_Stop)      \
  X(12, "KOV_Format", Format, KOV_Format)                                 \
  X(13, "KOV_Get_PB_Pos", Get_PB_Pos, KOV_Get_PB_Pos)                     \
  X(14, "KOV_PB_Init", PB_Init, KOV_PB_Init)                              \
  X(15, "KOV_PB_DeInit", PB_DeInit, KOV_PB_DeInit)                        \
  X(16, "KOV_PB_Start", PB_Start, KOV_PB_Start)                           \
  X(17, "KOV_PB_Stop", PB_Stop, KOV_PB_Stop)                              \
  X(18, "KOV_Read_Frame", Read_Frame, KOV_Read_Frame)                     \
  X(19, "KOV_Make_Avi_File", Make_Avi_File, KOV_Make_Avi_File)            \
  X(20, "?KOV_SetConfig@@YGHPAXPADI@Z", SetConfig, KOV_SetConfig)         \
  X(21, "?KOV_Set_Config@@YGHPAXPADI@Z", Set_Config, KOV_Set_Config)      \
  X(22, "KOV_Set_Seek_Pos", Set_Seek_Pos, KOV_Set_Seek_Pos)               \
  X(23, "_KOV_Check_Version@8", Check_Version, KOV_Check_Version)         \
  X(24, "KOV_FAT_PB_Start", FAT_PB_Start, KOV_FAT_PB_Start)               \
  X(25, "KOV_FAT_PB_Stop", FAT_PB_Stop, KOV_FAT_PB_Stop)                  \
  X(27, "KOV_Set_Pcfolder", Set_Pcfolder, KOV_Set_Pcfolder)               \
  X(28, "KOV_Get_File_Index_Info", Get_File_Index_Info, KOV_Get_File_Index_Info) \
  X(29, "KOV_Get_File_Info", Get_File_Info, KOV_Get_File_Info)            \
  X(30, "KOV_Get_PartitionSize", Get_PartitionSize, KOV_Get_PartitionSize) \
  X(34, "KOV_Make_Play_File", Make_Play_File, KOV_Make_Play_File)         \
  X(35, "KOV_Stop_Make_Play_File", Stop_Make_Play_File, KOV_Stop_Make_Play_File) \
  X(40, "KOV_Get_File_List_tt", Get_File_List_tt, KOV_Get_File_List_tt)

// Ordinal slots of the table that carry no entry point.
inline constexpr int kEmptyOrdinals[] = {26, 31, 32, 33, 36, 37, 38, 39};
inline constexpr int kOrdinalSlots = 40;

struct KovApi {
#define KOV_CLIENT_MEMBER(ordinal, name, member, decl) decltype(&decl) member = nullptr;
  KOV_CLIENT_EXPORTS(KOV_CLIENT_MEMBER)
#undef KOV_CLIENT_MEMBER
};
