#include "core/json_string.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "core/text.h"

namespace plivora {

std::string ascii_json_string(std::string_view text) {
    // The writer stops at malformed input; replaced first, there is none.
    const std::string valid = utf8_replace_invalid(text);
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::ASCII<>> writer(
        buffer);
    if (!writer.String(valid.data(), static_cast<rapidjson::SizeType>(valid.size())))
        return "\"\"";
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace plivora
