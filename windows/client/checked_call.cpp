#include "checked_call.h"

#include <cstdio>

namespace road {

StackRecord& stack_record() {
  static StackRecord r;
  return r;
}

#if KOV_CLIENT_STACK_CHECK
void note_stack(const char* what, int32_t delta) {
  StackRecord& r = stack_record();
  ++r.calls;
  if (delta != 0) {
    ++r.faults;
    std::fprintf(stderr, "stack check: %s left ESP off by %d bytes\n", what, static_cast<int>(delta));
  }
}

// cdecl: the arguments are ours to push and the stack ours to put back, so
// the callee may do anything with ESP. EBX, ESI, EDI and EBP survive the call
// in every 32-bit Windows convention.
__asm__(
    ".text\n"
    ".globl _kov_call_words\n"
    "_kov_call_words:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  pushl %ebx\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  movl 12(%ebp), %esi\n"  // words
    "  movl 16(%ebp), %ecx\n"  // count
    "  movl %esp, %edi\n"      // ESP before the arguments
    "1:\n"
    "  testl %ecx, %ecx\n"
    "  jz 2f\n"
    "  decl %ecx\n"
    "  pushl (%esi,%ecx,4)\n"
    "  jmp 1b\n"
    "2:\n"
    "  call *8(%ebp)\n"
    "  movl %esp, %ecx\n"
    "  subl %edi, %ecx\n"      // 0 when the callee removed its arguments
    "  movl %edi, %esp\n"
    "  movl 20(%ebp), %edx\n"
    "  movl %ecx, (%edx)\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebx\n"
    "  popl %ebp\n"
    "  ret\n");
#endif

}  // namespace road
