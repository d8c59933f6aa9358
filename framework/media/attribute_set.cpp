/*
 * Keeps a list of registered attributes that are read, set and reset by name, and carries their
 * values to and from XML and other sets. Values travel as text: WriteXML and CopyFrom take each
 * defined attribute's qualified string, and OnElements and CopyFrom put it back through SetString.
 * ReadXML drives the inherited reader, which calls back into OnElements for the document.
 * Attributes must be registered before any of this, since a name that is not in the list is
 * refused.
 */
#include "framework/media/attribute_set.h"

#include <cstring>
#include <string>

#include "contract/media_results.h"
#include "framework/core/basesocket.h"

namespace {

bool PathIs(const char* path, const STRINGBUFFER& expected) {
    return path != nullptr && std::strcmp(path, expected.CStr()) == 0;
}

}  // namespace

// The paths are built once, so OnElements only has to compare. A root of "params" gives
// "params/attribute", "params/attribute/name" and "params/attribute/value". A null name is treated
// as an empty one.
KelixAttributeSet::KelixAttributeSet(const char* rootName) {
    const std::string root = rootName != nullptr ? rootName : "";
    rootName_.Assign(root.c_str());
    attributePath_.Assign((root + "/attribute").c_str());
    namePath_.Assign((root + "/attribute/name").c_str());
    valuePath_.Assign((root + "/attribute/value").c_str());
}

// Duplicate names are not checked for; Lookup would find the one registered first.
bool KelixAttributeSet::AddAttribute(IKelixAttribute* attribute) {
    if (attribute == nullptr) return false;
    return attributes_.Append(attribute);
}

IKelixAttribute* KelixAttributeSet::Lookup(const char* name) {
    if (name == nullptr) return nullptr;
    for (std::size_t i = 0; i < attributes_.Count(); ++i) {
        IKelixAttribute* attribute = *attributes_.At(i);
        if (attribute->NameEquals(name)) return attribute;
    }
    return nullptr;
}

// An attribute that is registered but has no value is reported as null, just like an unknown name.
// The setters use Lookup instead, as they must reach attributes that are still undefined.
IKelixAttribute* KelixAttributeSet::Find(const char* name) {
    IKelixAttribute* attribute = Lookup(name);
    return attribute != nullptr && attribute->IsDefined() ? attribute : nullptr;
}

// GetCount counts registered attributes, so an index inside that range can still give null here.
// Loops over a set must skip such gaps and not stop at them.
IKelixAttribute* KelixAttributeSet::GetAt(std::int32_t index) {
    IKelixAttribute* attribute = RegisteredAt(index);
    return attribute != nullptr && attribute->IsDefined() ? attribute : nullptr;
}

IKelixAttribute* KelixAttributeSet::RegisteredAt(std::int32_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= attributes_.Count()) return nullptr;
    return *attributes_.At(static_cast<std::size_t>(index));
}

// Three failures are told apart: a null argument, a name that is not registered, and a value the
// attribute itself refuses.
std::int32_t KelixAttributeSet::SetNumeric(const char* name, std::int32_t value) {
    if (name == nullptr) return KelixResult::kAttributeNullPointer;
    IKelixAttribute* attribute = Lookup(name);
    if (attribute == nullptr) return KelixResult::kAttributeBadName;
    return attribute->SetNumeric(value) ? KelixResult::kOk : KelixResult::kAttributeBadValue;
}

std::int32_t KelixAttributeSet::SetString(const char* name, const char* text) {
    if (name == nullptr || text == nullptr) return KelixResult::kAttributeNullPointer;
    IKelixAttribute* attribute = Lookup(name);
    if (attribute == nullptr) return KelixResult::kAttributeBadName;
    return attribute->SetString(text) ? KelixResult::kOk : KelixResult::kAttributeBadValue;
}

// The output is written only on success; after any error code the caller's variable is unchanged.
std::int32_t KelixAttributeSet::GetNumeric(const char* name, std::int32_t* value) {
    if (name == nullptr || value == nullptr) return KelixResult::kAttributeNullPointer;
    IKelixAttribute* attribute = Lookup(name);
    if (attribute == nullptr) return KelixResult::kAttributeBadName;
    if (!attribute->IsDefined()) return KelixResult::kAttributeNotDefined;
    *value = attribute->GetNumeric();
    return KelixResult::kOk;
}

// Hands out the pointer the attribute returns; no copy is made here.
std::int32_t KelixAttributeSet::GetString(const char* name, const char** text) {
    if (name == nullptr || text == nullptr) return KelixResult::kAttributeNullPointer;
    IKelixAttribute* attribute = Lookup(name);
    if (attribute == nullptr) return KelixResult::kAttributeBadName;
    if (!attribute->IsDefined()) return KelixResult::kAttributeNotDefined;
    *text = attribute->GetString();
    return KelixResult::kOk;
}

std::int32_t KelixAttributeSet::Reset(const char* name) {
    if (name == nullptr) return KelixResult::kAttributeNullPointer;
    IKelixAttribute* attribute = Lookup(name);
    if (attribute == nullptr) return KelixResult::kAttributeBadName;
    attribute->Reset();
    return KelixResult::kOk;
}

std::int32_t KelixAttributeSet::ResetAll() {
    for (std::size_t i = 0; i < attributes_.Count(); ++i) (*attributes_.At(i))->Reset();
    return KelixResult::kOk;
}

// Attributes undefined in the source end up undefined here too, because everything is reset first
// and gaps in the source are skipped.
std::int32_t KelixAttributeSet::CopyFrom(IKelixAttributeSet* source) {
    if (source == nullptr) return KelixResult::kAttributeNullPointer;
    // Copying a set onto itself would first reset what it is to copy.
    if (source == static_cast<IKelixAttributeSet*>(this)) return KelixResult::kOk;
    ResetAll();
    std::int32_t result = KelixResult::kOk;
    const std::int32_t count = source->GetCount();
    for (std::int32_t i = 0; i < count; ++i) {
        IKelixAttribute* attribute = source->GetAt(i);
        if (attribute == nullptr) continue;
        const char* name = attribute->GetName();
        const char* text = attribute->GetQualifiedString();
        if (name == nullptr || text == nullptr) continue;
        result = SetString(name, text);
        // Stops at the first name this set does not know or value it refuses. Values copied before
        // that stay, since nothing is saved beforehand as ReadXML does.
        if (result < 0) return result;
    }
    return result;
}

// Attaching sets the depth to 0, so the root starts without indentation and each attribute line
// gets one blank. A null sink is accepted and writes nothing.
std::int32_t KelixAttributeSet::WriteXML(QXLibrary::BASESOCKET* sink) {
    if (sink == nullptr) return KelixResult::kOk;
    AttachSocket(sink);
    OpenElement(rootName_.CStr());
    const std::int32_t count = GetCount();
    for (std::int32_t i = 0; i < count; ++i) {
        IKelixAttribute* attribute = GetAt(i);
        if (attribute == nullptr) continue;
        const char* name = attribute->GetName();
        const char* text = attribute->GetQualifiedString();
        if (name == nullptr || text == nullptr) continue;
        BeginStartTag("attribute");
        WriteAttribute("name", "%s", name);
        WriteAttribute("value", "%s", text);
        // Closing the tag as empty also brings the depth back to 1, ready for the next attribute.
        EndStartTag(true);
    }
    CloseElement(rootName_.CStr());
    DetachSocket(sink);
    return KelixResult::kOk;
}

std::int32_t KelixAttributeSet::ReadXML(QXLibrary::BASESOCKET* source) {
    // Without a source there is nothing to read: reported, not taken as an
    // empty document.
    if (source == nullptr) return KelixResult::kAttributeNullPointer;
    // A document that fails part way must not leave the set half replaced:
    // the values before the read come back.
    const std::vector<SavedValue> saved = SaveValues();
    // Must follow the saving above, which reads the values that this clears. Starting from a reset
    // set leaves attributes the document does not mention undefined.
    ResetAll();
    AttachSocket(source);
    std::int32_t result = KelixResult::kOk;
    // The first round consumes the whole stream and parses it; the next finds nothing left and
    // returns end of file. That code is therefore the normal way out, and any other negative one
    // is a failure.
    do {
        result = ReadAndParse();
    } while (result >= 0);
    DetachSocket(source);
    // An empty stream also ends here, with success and all attributes left reset.
    if (result == KelixResult::kXmlEndOfFile) return KelixResult::kOk;
    RestoreValues(saved);
    return result;
}

// Makes one slot per registered attribute, also for undefined ones, so that a slot's index matches
// the attribute's index on restoring. The text is copied into the slot and so outlives the reset
// that follows.
std::vector<KelixAttributeSet::SavedValue> KelixAttributeSet::SaveValues() {
    std::vector<SavedValue> saved;
    for (std::size_t i = 0; i < attributes_.Count(); ++i) {
        const IKelixAttribute* attribute = *attributes_.At(i);
        const char* text = attribute->IsDefined() ? attribute->GetQualifiedString() : nullptr;
        saved.push_back(text != nullptr ? SavedValue{true, text} : SavedValue{});
    }
    return saved;
}

// Through the text form, the way CopyFrom carries values between sets.
void KelixAttributeSet::RestoreValues(const std::vector<SavedValue>& saved) {
    // Clears what a failed read has already set, so attributes that were undefined before become
    // undefined again.
    ResetAll();
    for (std::size_t i = 0; i < attributes_.Count() && i < saved.size(); ++i)
        if (saved[i].defined) (*attributes_.At(i))->SetString(saved[i].text.c_str());
}

// Collects a name and a value in any order and applies them when the entry for the attribute
// itself arrives. For root "params", the name entry "A", the value entry "5" and then an empty
// "params/attribute" entry lead to SetString("A", "5"). Any failure returns a parse error, on
// which ReadXML restores the old values.
std::int32_t KelixAttributeSet::OnElements(const char* rootPath, XMLPATHVALUE* const* entries,
                                           std::size_t count) {
    if (!PathIs(rootPath, rootName_)) return KelixResult::kXmlParseFailed;
    STRINGBUFFER name;
    STRINGBUFFER value;
    for (std::size_t i = 0; i < count; ++i) {
        const XMLPATHVALUE* entry = entries[i];
        if (entry == nullptr) return KelixResult::kXmlParseFailed;
        const char* path = entry->pathText;
        const char* text = entry->valueText != nullptr ? entry->valueText : "";
        const bool empty = *text == '\0';
        // A further entry for the root without text carries no data and is passed over; one with
        // text matches no case below and fails.
        if (PathIs(path, rootName_) && empty) continue;
        if (PathIs(path, attributePath_) && empty) {
            if (!name.IsSet() || !value.IsSet()) return KelixResult::kXmlParseFailed;
            // An unknown name or a refused value fails the whole document; the specific code is
            // replaced by the parse error.
            if (SetString(name.CStr(), value.CStr()) < 0) return KelixResult::kXmlParseFailed;
            // Emptying both buffers lets the next attribute start afresh; otherwise its name would
            // count as a duplicate.
            name.Clear();
            value.Clear();
            continue;
        }
        STRINGBUFFER* pending = PathIs(path, namePath_)    ? &name
                                : PathIs(path, valuePath_) ? &value
                                                           : nullptr;
        // Rejects paths that do not belong to the format, and a second name or value within one
        // attribute.
        if (pending == nullptr || pending->IsSet()) return KelixResult::kXmlParseFailed;
        if (!pending->Assign(text)) return KelixResult::kXmlParseFailed;
    }
    return KelixResult::kOk;
}
