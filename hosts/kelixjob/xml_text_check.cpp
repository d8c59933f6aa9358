/*
 * Parses a text with a decoder that keeps the first message reported to it, then gives that
 * message back without the parser's prefix.
 */
#include "hosts/kelixjob/xml_text_check.h"

#include <cstdarg>
#include <cstdio>

#include "framework/core/xml_decoder.h"

namespace kelixjob {

namespace {

class TextCheck final : public XMLDECODERBASE {
public:
    std::string problem;

    void Report(const char* format, va_list arguments) override {
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        // Only the first report is kept, cut by vsnprintf to 511 characters.
        if (problem.empty()) problem = text;
    }
};

}  // namespace

bool CheckXmlText(const std::string& text, std::string& problem) {
    TextCheck check;
    const bool ok = check.parse(text.data(), text.size());
    // Also clears the caller's old text when nothing was reported.
    problem = check.problem;
    const std::string prefix = "XMLPARSER::parse: ";
    if (problem.compare(0, prefix.size(), prefix) == 0) problem.erase(0, prefix.size());
    return ok;
}

}  // namespace kelixjob
