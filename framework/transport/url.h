#pragma once

#include <cstdint>
#include <string>

#include "framework/core/array.h"
#include "framework/core/stringbuffer.h"

namespace QXLibrary {

// One query option: name and value point into the URL's option text; value is
// null when the token had no "=".
struct URLOPTION {
    const char* name;
    const char* value;
};

// Splits URL text "scheme://rest?query" into scheme, raw and decoded path, query
// and ordered options. A socket class derives from it (through a scheme class)
// and takes its own authority part and options in ParseOptions.
class URLBASE {
public:
    // schemeName null: the object accepts any scheme.
    explicit URLBASE(const char* schemeName);
    virtual ~URLBASE();
    URLBASE(const URLBASE&) = delete;
    URLBASE& operator=(const URLBASE&) = delete;

    // Replaces every part by those of text; false for null text, another
    // scheme, a refusal of ParseOptions or a malformed %xx escape in the path.
    virtual bool Parse(const char* text);
    // Called with a modifiable copy of the text between scheme and query after
    // the options are split; returns where the path begins, or null to refuse.
    virtual char* ParseOptions(char* text);

    // The parts as texts; empty, never null, when unset.
    const char* GetScheme() const;
    const char* GetOwnScheme() const;
    const char* GetRawPath() const;
    const char* GetPath() const;
    const char* GetQuery() const;
    std::int32_t GetOptionCount() const { return optionCount_; }
    // For 0 <= index < count sets both outputs; otherwise false, outputs untouched.
    bool GetOption(std::int32_t index, const char** name, const char** value) const;

protected:
    // The text of a string holding a counted terminator, else "".
    static const char* TextOf(const STRINGBUFFER& text);
    // Percent-decodes text into target; false on a malformed escape.
    static bool Decode(STRINGBUFFER& target, const char* text);

    void ClearParts();
    bool SplitOptions();

    STRINGBUFFER ownScheme_;
    STRINGBUFFER scheme_;
    STRINGBUFFER rawPath_;
    STRINGBUFFER path_;
    STRINGBUFFER query_;
    STRINGBUFFER optionText_;
    STRINGBUFFER work_;
    RECORDARRAY<URLOPTION> options_;
    std::int32_t optionCount_ = 0;
};

class FILEURL : public URLBASE {
public:
    FILEURL() : URLBASE("file") {}
    // A "file:" URL in the forms RFC 8089 gives (file_url_path.h: "file:/x",
    // "file:///x", "file://localhost/x"), or a path without a scheme. The
    // slash before a drive-letter path ("/C:/x") is dropped; POSIX absolute
    // paths and UNC names ("//server") are kept; a relative path is taken
    // from the current folder, as every program takes one. false for another
    // scheme, another host, an escape that is malformed or encodes a
    // separator or NUL, or options the socket refuses; ParseFailure says why.
    bool Parse(const char* text) override;
    // Why the last Parse refused its text; "" after one that took it.
    const std::string& ParseFailure() const { return parseFailure_; }

private:
    bool ParseFileScheme(const char* text);
    bool TakePlainPath(const char* text);
    bool DropSlashBeforeDrive();

    std::string parseFailure_;
};

class FTPURL : public URLBASE {
public:
    FTPURL() : URLBASE("ftp") {}
};

class FTPSURL : public URLBASE {
public:
    FTPSURL() : URLBASE("ftps") {}
};

class HTTPURL : public URLBASE {
public:
    HTTPURL() : URLBASE("http") {}
};

class HTTPSURL : public URLBASE {
public:
    HTTPSURL() : URLBASE("https") {}
};

class SFTPURL : public URLBASE {
public:
    SFTPURL() : URLBASE("sftp") {}
};

// The authority "[user[:password]@]host[:port]" in front of the path, for the
// ParseOptions hooks of the socket classes. Each present part is
// percent-decoded; an absent part stays unset (Has* false).
class URLAUTHORITY {
public:
    // Cuts text at its first "/" (or, when there is none and backslashToo is
    // set, its first "\"), splits the part before it and returns the text
    // after the cut; null when there is no separator or an escape is malformed.
    char* Take(char* text, bool backslashToo);
    void Clear();

    bool HasUser() const { return hasUser_; }
    bool HasPassword() const { return hasPassword_; }
    bool HasPort() const { return hasPort_; }
    const char* User() const { return hasUser_ ? user_.CStr() : ""; }
    const char* Password() const { return hasPassword_ ? password_.CStr() : ""; }
    const char* Host() const { return host_.Count() > 0 ? host_.CStr() : ""; }
    const char* Port() const { return hasPort_ ? port_.CStr() : ""; }

private:
    STRINGBUFFER user_;
    STRINGBUFFER password_;
    STRINGBUFFER host_;
    STRINGBUFFER port_;
    bool hasUser_ = false;
    bool hasPassword_ = false;
    bool hasPort_ = false;
};

}  // namespace QXLibrary
