// Every call of the road goes through call(): on 32-bit Windows it pushes the
// arguments itself, calls the entry point, and compares the stack pointer
// before and after, so an entry point that does not remove exactly its own
// arguments (a cdecl build, a wrong argument count) is caught at its first
// call. Only stdcall function-pointer types are accepted there. Elsewhere the
// call is a plain call.
#pragma once
#include <cstdint>
#include <type_traits>

#include "api/kov_lib.h"

#if defined(_WIN32) && !defined(_WIN64)
#define KOV_CLIENT_STACK_CHECK 1
#else
#define KOV_CLIENT_STACK_CHECK 0
#endif

namespace road {

struct StackRecord {
  int calls = 0;
  int faults = 0;
};
StackRecord& stack_record();

#if KOV_CLIENT_STACK_CHECK
// Pushes words[count-1] .. words[0], calls fn, stores ESP(after) - ESP(before
// the pushes) in *esp_delta and puts ESP back. Returns EAX.
extern "C" uint32_t kov_call_words(const void* fn, const uint32_t* words, uint32_t count,
                                   int32_t* esp_delta);

void note_stack(const char* what, int32_t delta);

template <typename T>
uint32_t to_word(T v) {
  if constexpr (std::is_pointer_v<T>)
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(v));
  else
    return static_cast<uint32_t>(v);
}

template <typename R>
R from_word(uint32_t w) {
  if constexpr (std::is_pointer_v<R>)
    return reinterpret_cast<R>(static_cast<uintptr_t>(w));
  else
    return static_cast<R>(w);  // an 8-bit result is AL
}
#endif

template <typename R, typename... A>
R call(const char* what, R(KOV_CALL* fn)(A...), std::type_identity_t<A>... args) {
#if KOV_CLIENT_STACK_CHECK
  const uint32_t words[sizeof...(A) + 1] = {to_word<A>(args)..., 0u};
  int32_t delta = 0;
  uint32_t r = kov_call_words(reinterpret_cast<const void*>(fn), words, sizeof...(A), &delta);
  note_stack(what, delta);
  if constexpr (std::is_void_v<R>)
    return;
  else
    return from_word<R>(r);
#else
  (void)what;
  ++stack_record().calls;
  return fn(args...);
#endif
}

}  // namespace road

// KCALL(api, Member, args...): the entry point `Member` of the table `api`.
#define KCALL(api, member, ...) ::road::call(#member, (api).member, __VA_ARGS__)
#define KCALL0(api, member) ::road::call(#member, (api).member)
