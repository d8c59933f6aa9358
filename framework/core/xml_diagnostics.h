#pragma once

// Where the XML layer reports what it had to change in a text it wrote (a
// byte XML cannot carry left out). The default sink writes one line to the
// standard error stream; a host or a test may install its own (null restores
// the default). The sink is process-wide and must not write XML itself.
using XmlDiagnosticSink = void (*)(const char* message);

void SetXmlDiagnosticSink(XmlDiagnosticSink sink);
void ReportXmlDiagnostic(const char* message);
