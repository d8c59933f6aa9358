/*
 * Passes diagnostic messages to one process-wide sink, held in an atomic pointer so that it can be
 * swapped while other threads report.
 */
#include "framework/core/xml_diagnostics.h"

#include <atomic>
#include <cstdio>

namespace {

void WriteToStandardError(const char* message) {
    std::fprintf(stderr, "%s\n", message);
}

std::atomic<XmlDiagnosticSink> g_sink{&WriteToStandardError};

}  // namespace

void SetXmlDiagnosticSink(XmlDiagnosticSink sink) {
    g_sink.store(sink != nullptr ? sink : &WriteToStandardError);
}

void ReportXmlDiagnostic(const char* message) {
    if (message != nullptr) g_sink.load()(message);
}
