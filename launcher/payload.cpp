// The payload: the ZIP archive of the application directory, assembled into the
// executable as one block of initialised read-only data and read in place.
// PAYLOAD_FILE is the archive's path at build time.
#include <span>

#include "launcher/payload.h"
#include "launcher/unpack.h"

#ifndef PAYLOAD_FILE
#error "PAYLOAD_FILE must name the payload archive"
#endif

#ifdef _WIN32
#define RIDARA_PAYLOAD_SECTION ".section .rdata,\"dr\"\n"
#define RIDARA_PAYLOAD_TYPE(name)
#else
#define RIDARA_PAYLOAD_SECTION ".section .rodata.ridara_payload,\"a\",@progbits\n"
#define RIDARA_PAYLOAD_TYPE(name) ".type " name ", @object\n"
#endif

__asm__(RIDARA_PAYLOAD_SECTION
        ".balign 64\n"
        ".globl ridara_payload_begin\n"
        RIDARA_PAYLOAD_TYPE("ridara_payload_begin")
        "ridara_payload_begin:\n"
        ".incbin \"" PAYLOAD_FILE "\"\n"
        ".globl ridara_payload_end\n"
        "ridara_payload_end:\n"
        ".byte 0\n"
        ".text\n");

extern "C" const unsigned char ridara_payload_begin[];
extern "C" const unsigned char ridara_payload_end[];

namespace ridara::launcher {

std::span<const unsigned char> payload() { return {ridara_payload_begin, ridara_payload_end}; }

std::filesystem::path unpack(const std::filesystem::path& base) { return unpack(base, payload()); }

}  // namespace ridara::launcher
