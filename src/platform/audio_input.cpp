/*
 * Maps each sample-format tag to the upper-case spelling of its enumerator, which is what the
 * layer's error texts and listings show.
 */
#include "platform/audio_input.h"

namespace tq::platform {

std::string_view sample_format_name(SampleFormatTag format) {
    switch (format) {
        case SampleFormatTag::I8:
            return "I8";
        case SampleFormatTag::I16:
            return "I16";
        case SampleFormatTag::I32:
            return "I32";
        case SampleFormatTag::I64:
            return "I64";
        case SampleFormatTag::U8:
            return "U8";
        case SampleFormatTag::U16:
            return "U16";
        case SampleFormatTag::U32:
            return "U32";
        case SampleFormatTag::U64:
            return "U64";
        case SampleFormatTag::F32:
            return "F32";
        case SampleFormatTag::F64:
            return "F64";
    }
    // Reached only for a value outside the ten enumerators, such as an integer cast to the tag.
    return "?";
}

}  // namespace tq::platform
