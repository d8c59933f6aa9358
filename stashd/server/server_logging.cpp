#include "stashd/server/server_logging.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>

#include <boost/core/null_deleter.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/log/attributes/current_thread_id.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/severity_logger.hpp>
#include <boost/log/support/date_time.hpp>
#include <boost/log/trivial.hpp>
#include <boost/log/utility/setup/common_attributes.hpp>

#include "platform/os/file_io.h"
#include "platform/os/folder_access.h"
#include "stashd/server/log_time_stamp.h"

namespace KRVD::logging {

namespace bl = boost::log;
namespace expr = boost::log::expressions;
using Backend = bl::sinks::text_ostream_backend;
using Frontend = bl::sinks::synchronous_sink<Backend>;

namespace {

bl::sources::severity_logger_mt<bl::trivial::severity_level>& Logger() {
    static bl::sources::severity_logger_mt<bl::trivial::severity_level> logger;
    return logger;
}

void Forward(Severity severity, const std::string& text) {
    BOOST_LOG_SEV(Logger(), static_cast<bl::trivial::severity_level>(severity)) << text;
}

// "[%TimeStamp%] [%ThreadID%] [%Severity%]: %Message%", each attribute written as the
// library writes it (nothing for one that is missing); the time stamp is written by hand,
// as the library's own output of it built facets for every record of every request.
void FormatFull(const bl::record_view& record, bl::formatting_ostream& stream) {
    stream << '[';
    if (const auto time = bl::extract<boost::posix_time::ptime>("TimeStamp", record)) {
        char text[kTimeStampRoom];
        if (const std::size_t n = FormatTimeStamp(time.get(), text)) {
            stream.write(text, static_cast<std::streamsize>(n));
        } else {
            stream << time.get();
        }
    }
    stream << "] [";
    if (const auto id =
            bl::extract<bl::attributes::current_thread_id::value_type>("ThreadID", record))
        stream << id.get();
    stream << "] [";
    if (const auto severity = bl::extract<bl::trivial::severity_level>("Severity", record))
        stream << severity.get();
    stream << "]: ";
    if (const auto message = bl::extract<std::string>("Message", record)) stream << message.get();
}

Sink Add(boost::shared_ptr<std::ostream> stream, bool full_format) {
    auto backend = boost::make_shared<Backend>();
    backend->add_stream(stream);
    backend->auto_flush(false);
    backend->set_auto_newline_mode(bl::sinks::insert_if_missing);
    auto frontend = boost::make_shared<Frontend>(backend);
    if (full_format) {
        frontend->set_formatter(&FormatFull);
    } else {
        frontend->set_formatter(expr::stream << "[" << bl::trivial::severity
                                             << "]: " << expr::smessage);
    }
    bl::core::get()->add_sink(frontend);
    // The handle keeps the library's pointer; removing goes through it.
    return Sink(new boost::shared_ptr<Frontend>(frontend),
                [](void* p) { delete static_cast<boost::shared_ptr<Frontend>*>(p); });
}

std::mutex server_sink_lock;
Sink server_sink;

}  // namespace

void RegisterCommonAttributes() {
    bl::add_common_attributes();
}

void RouteServerLog() {
    SetLogSink(Forward, Severity::trace);
}

Sink AddConsoleSink() {
    return Add(boost::shared_ptr<std::ostream>(&std::cout, boost::null_deleter()), false);
}

Sink AddFileSink(const std::string& path) {
    // The log names clients and streams: it is created for its owner alone, and a log file
    // left readable by others by an earlier run is narrowed.
    platform::file::OpenMode create;
    create.write = create.create = true;
    create.permission = 0600;
    int descriptor = -1;
    if (platform::file::Open(path, create, &descriptor) != 0) return nullptr;
    platform::file::Close(descriptor);
    std::error_code ignored;
    if (std::filesystem::is_regular_file(path, ignored)) {
        const auto access = platform::GetAccess(path);
        if (access && (access->mode & 077) != 0 &&
            platform::SetAccess(path, platform::OthersAccess::None) != 0)
            return nullptr;
    }
    auto file = boost::make_shared<std::ofstream>(path, std::ios::out | std::ios::trunc);
    if (!*file) return nullptr;
    return Add(file, true);
}

void RemoveSink(Sink& sink) {
    if (!sink) return;
    auto& frontend = *static_cast<boost::shared_ptr<Frontend>*>(sink.get());
    bl::core::get()->remove_sink(frontend);
    frontend->flush();
    sink.reset();
}

void SetFilter(int minimum) {
    if (minimum < 0) minimum = 0;
    if (minimum > 5) minimum = 5;
    bl::core::get()->set_filter(bl::trivial::severity >=
                                static_cast<bl::trivial::severity_level>(minimum));
    SetLogMinimum(static_cast<Severity>(minimum));
}

void Flush() {
    bl::core::get()->flush();
}

void SetServerSink(Sink sink) {
    std::lock_guard<std::mutex> guard(server_sink_lock);
    RemoveSink(server_sink);
    server_sink = std::move(sink);
}

}  // namespace KRVD::logging
