#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "contract/attribute_set_interface.h"
#include "framework/core/array.h"
#include "framework/core/stringbuffer.h"
#include "framework/core/usecount.h"
#include "framework/core/xml_transaction.h"

// The common base of the parameter and result sets. A derived set embeds its
// attributes as members and registers each one; the registration order is the
// order of GetAt, of the XML form and of CopyFrom. The XML form:
//   <root>
//    <attribute name="NAME" value="VALUE" />      one line per defined attribute
//   </root>
// (line feeds only, no declaration). Reading also takes the child-element form
// <attribute><name>NAME</name><value>VALUE</value></attribute>.
class KelixAttributeSet : public IKelixAttributeSet, public XMLHANDLER, public QXLibrary::USECOUNT {
public:
    explicit KelixAttributeSet(const char* rootName);
    ~KelixAttributeSet() override = default;

    std::int32_t ReadXML(QXLibrary::BASESOCKET* source) override;
    std::int32_t WriteXML(QXLibrary::BASESOCKET* sink) override;
    std::int32_t CopyFrom(IKelixAttributeSet* source) override;
    std::int32_t GetCount() override { return static_cast<std::int32_t>(attributes_.Count()); }
    IKelixAttribute* Find(const char* name) override;
    IKelixAttribute* GetAt(std::int32_t index) override;
    std::int32_t SetNumeric(const char* name, std::int32_t value) override;
    std::int32_t SetString(const char* name, const char* text) override;
    std::int32_t GetNumeric(const char* name, std::int32_t* value) override;
    std::int32_t GetString(const char* name, const char** text) override;
    std::int32_t Reset(const char* name) override;
    std::int32_t ResetAll() override;

    // The handler side of ReadXML.
    std::int32_t OnElements(const char* rootPath, XMLPATHVALUE* const* entries,
                            std::size_t count) override;
    std::int32_t OnError(std::int32_t code) override { return code; }

    const char* RootName() const { return rootName_.CStr(); }
    // The registered attribute at the index, defined or not; null out of range.
    IKelixAttribute* RegisteredAt(std::int32_t index);

protected:
    // Appends an attribute to the list (not owned).
    bool AddAttribute(IKelixAttribute* attribute);

    // An attribute member that registers itself when constructed, so that the
    // order of the members is the order of the list.
    template <typename Kind>
    class Member : public Kind {
    public:
        template <typename... Arguments>
        explicit Member(KelixAttributeSet* set, Arguments&&... arguments)
            : Kind(std::forward<Arguments>(arguments)...) {
            set->AddAttribute(this);
        }
    };

private:
    struct SavedValue {
        bool defined = false;
        std::string text;
    };
    std::vector<SavedValue> SaveValues();
    void RestoreValues(const std::vector<SavedValue>& saved);

    // The first attribute of that name, defined or not.
    IKelixAttribute* Lookup(const char* name);

    STRINGBUFFER rootName_;
    STRINGBUFFER attributePath_;
    STRINGBUFFER namePath_;
    STRINGBUFFER valuePath_;
    ARRAY<IKelixAttribute*, 64, 64> attributes_;
};
