#include "stashd/server/server_logging.h"

#include <cstdint>
#include <iostream>
#include <mutex>
#include <ostream>
#include <streambuf>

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
#include "platform/os/own_file.h"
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

// A stream that writes to a descriptor it owns, in blocks.
class DescriptorBuffer : public std::streambuf {
public:
    explicit DescriptorBuffer(int descriptor) : descriptor_(descriptor) {
        setp(block_, block_ + sizeof(block_));
    }
    ~DescriptorBuffer() override {
        sync();
        platform::file::Close(descriptor_);
    }

protected:
    int_type overflow(int_type c) override {
        if (sync() != 0) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override {
        const char* from = pbase();
        while (from < pptr()) {
            const std::int64_t n = platform::file::Write(descriptor_, from, pptr() - from);
            if (n <= 0) return -1;
            from += n;
        }
        setp(block_, block_ + sizeof(block_));
        return 0;
    }

private:
    int descriptor_;
    char block_[8192];
};

class DescriptorStream : public std::ostream {
public:
    explicit DescriptorStream(int descriptor) : std::ostream(nullptr), buffer_(descriptor) {
        rdbuf(&buffer_);
    }

private:
    DescriptorBuffer buffer_;
};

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

Sink AddFileSink(const std::string& path, int* error) {
    // The log names clients and streams: it is its owner's alone. It is opened once and what
    // was opened is checked on the descriptor, so another user who may write its folder
    // cannot make a file of the owner's (through a link put there) the server's log.
    int descriptor = -1;
    const int opened = platform::file::OpenOwnFileForWriting(path, 0600, &descriptor);
    if (error != nullptr) *error = opened;
    if (opened != 0) return nullptr;
    return Add(boost::make_shared<DescriptorStream>(descriptor), true);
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
