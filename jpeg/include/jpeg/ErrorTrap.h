#pragma once
// libjpeg reports a fatal error through error_exit, which must not return, and a C++
// exception must never travel through libjpeg's C frames. So error_exit keeps the
// message and jumps back to the setjmp of the one function that runs libjpeg's calls
// (it holds no object with a destructor); that function returns false and its caller
// throws, back in C++. Warnings are not shown: libjpeg goes on with what it has.
//
//     cinfo.err = trap.attach();
//     if (setjmp(trap.jump) != 0) { ...clean up libjpeg's side...; return false; }

#include <csetjmp>
#include <cstddef>  // jpeglib.h needs size_t and FILE declared before it
#include <cstdio>

#include <jpeglib.h>

namespace vardeno::jpeg {

struct ErrorTrap {
    jpeg_error_mgr manager;  // first, so libjpeg's pointer to it is a pointer to the trap
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];

    // libjpeg's standard error manager with the jump and without the warnings.
    jpeg_error_mgr* attach() {
        jpeg_std_error(&manager);
        manager.error_exit = JumpBack;
        manager.output_message = Silent;
        return &manager;
    }

  private:
    static void JumpBack(j_common_ptr cinfo) {
        auto* trap = reinterpret_cast<ErrorTrap*>(cinfo->err);
        (*cinfo->err->format_message)(cinfo, trap->message);
        std::longjmp(trap->jump, 1);
    }
    static void Silent(j_common_ptr) {}
};

}  // namespace vardeno::jpeg
