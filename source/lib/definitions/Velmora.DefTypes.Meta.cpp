// Meta data tags with their JSON, and the bitmap cache that lets a reloaded model reuse decoded textures.
#include "lib/definitions/Velmora.DefTypes.h"

#include "platform/fmx/core/Filer.h"
#include "platform/fmx/gfx/Bitmap.h"
#include "platform/sys/Format.h"
#include "platform/sys/NumberText.h"
#include "platform/sys/Strings.h"

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

// Outer double quotes go (doubled inner ones collapse), then surrounding blanks and control characters.
std::string CleanText(const std::string &text) {
    std::string result = text;
    if (result.size() >= 2 && result.front() == '"' && result.back() == '"') {
        std::string inner;
        for (size_t i = 1; i + 1 < result.size(); ++i) {
            inner += result[i];
            if (result[i] == '"' && i + 2 < result.size() && result[i + 1] == '"')
                ++i;
        }
        result = inner;
    }
    size_t first = 0, last = result.size();
    while (first < last && static_cast<unsigned char>(result[first]) <= ' ')
        ++first;
    while (last > first && static_cast<unsigned char>(result[last - 1]) <= ' ')
        --last;
    return result.substr(first, last - first);
}

bool AllowedTag(const sys::TValue &value) {
    switch (value.Kind()) {
    case sys::TValueKind::String:
    case sys::TValueKind::Int32:
    case sys::TValueKind::Int64:
    case sys::TValueKind::Boolean:
    case sys::TValueKind::Single:
    case sys::TValueKind::Double:
        return true;
    default:
        return false;
    }
}

// The text after the last "\" or ":".
std::string NamePart(const std::string &path) {
    const size_t pos = path.find_last_of("\\:");
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

} // namespace

// --- TMetaDef -------------------------------------------------------------------------------------------

void TMetaDef::Clear() noexcept {
    FTags.clear();
}

sys::TValue TMetaDef::GetTag(std::string_view name) const {
    for (const auto &[tag, value] : FTags)
        if (tag == name)
            return value;
    return sys::TValue::Empty();
}

// The pair that lists the float tags whose numbers read as whole ones ("2", which BSON files hold as the same
// double as "2.0"): without it they would come back as integer tags.
static constexpr const char *SFloatTagsPair = "FloatTags";

// The names of the definition's own pairs, which its JSON object holds before the tags.
static bool ReservedTagName(std::string_view name) {
    return name == "Type" || name == "Id" || name == SFloatTagsPair;
}

void TMetaDef::SetTag(std::string_view name, const sys::TValue &value) {
    if (!AllowedTag(value))
        throw sys::Exception(deftexts::SInvalidMetaTag);
    // A tag of such a name would be written as a second pair of that name and not come back as written.
    if (ReservedTagName(name))
        throw sys::Exception(sys::Format(deftexts::SReservedMetaTag, std::string(name)));
    // JSON has no number for NaN or an infinity: such a tag would be written as null and lost.
    if ((value.Kind() == sys::TValueKind::Single || value.Kind() == sys::TValueKind::Double) &&
        !std::isfinite(value.AsDouble()))
        throw sys::EConvertError(sys::Format(deftexts::SMetaTagNotFinite, std::string(name)));
    // The reader trims names and takes off their quotes: a name it would change would come back as another.
    if (CleanText(std::string(name)) != name)
        throw sys::Exception(sys::Format(deftexts::SMetaTagName, std::string(name)));
    // Tags hold what model files hold: integers as 64 bits and floats as the double of the 15 significant
    // digits they are written with, so a tag reads back as it is held.
    sys::TValue held = value;
    if (value.Kind() == sys::TValueKind::Int32)
        held = sys::TValue(value.AsInt64());
    else if (value.Kind() == sys::TValueKind::Single || value.Kind() == sys::TValueKind::Double)
        held = sys::TValue(sys::JSONFloatValue(value.AsDouble()));
    for (auto &[tag, stored] : FTags)
        if (tag == name) {
            stored = held;
            return;
        }
    FTags.emplace_back(std::string(name), held);
}

std::unique_ptr<sys::TJSONObject> TMetaDef::ToJSON() const {
    auto json = TCustomDef::ToJSON();
    auto wholeFloats = std::make_unique<sys::TJSONArray>();
    for (const auto &[name, value] : FTags) {
        if (value.Kind() == sys::TValueKind::Double &&
            sys::JSONFloatText(value.AsDouble()).find_first_of(".eE") == std::string::npos)
            wholeFloats->Add(std::make_unique<sys::TJSONString>(name));
        switch (value.Kind()) {
        case sys::TValueKind::Int32:
        case sys::TValueKind::Int64:
            // Counts of large models pass 2^31: all 64 bits are written.
            json->AddPair(name, std::make_unique<sys::TJSONNumber>(value.AsInt64()));
            break;
        case sys::TValueKind::String:
            json->AddPair(name, value.AsString());
            break;
        case sys::TValueKind::Boolean:
            json->AddPair(name, std::make_unique<sys::TJSONBool>(value.AsBoolean()));
            break;
        case sys::TValueKind::Single:
        case sys::TValueKind::Double:
            json->AddPair(name, std::make_unique<sys::TJSONNumber>(value.AsDouble()));
            break;
        default:
            break;
        }
    }
    if (wholeFloats->Count() > 0)
        json->AddPair(SFloatTagsPair, std::move(wholeFloats));
    return json;
}

void TMetaDef::FromJSON(TModelDef *model, const sys::TJSONObject &value) {
    Clear();
    TCustomDef::FromJSON(model, value);
    for (const sys::TJSONPair &pair : value.AllPairs()) {
        // "Type" and "Id" are the definition's own, read above: as tags they would be written twice.
        if (ReservedTagName(pair.Name))
            continue;
        const std::string name = CleanText(pair.Name);
        if (ReservedTagName(name))
            continue;
        const sys::TJSONValue &item = *pair.Value;
        switch (item.Kind()) {
        case sys::TJSONKind::Number: {
            // Whole numbers in the 64-bit range are integers; a fraction, an exponent (the writer puts large
            // and small floats as "1E20") or a whole number beyond that range is a float.
            const std::string text = CleanText(item.Value());
            int64_t whole = 0;
            if (text.find_first_of(".,eE") == std::string::npos && sys::TryStrToInt64(text, whole))
                SetTag(name, sys::TValue(whole));
            else
                SetTag(name, sys::TValue(sys::StrToFloat(text)));
            break;
        }
        case sys::TJSONKind::Bool:
            SetTag(name, sys::TValue(item.As<sys::TJSONBool>().AsBoolean()));
            break;
        case sys::TJSONKind::String:
            SetTag(name, sys::TValue(item.Value()));
            break;
        default:
            break;
        }
    }
    if (const sys::TJSONValue *floats = value.Values(SFloatTagsPair); floats && floats->Is<sys::TJSONArray>())
        for (const auto &element : floats->As<sys::TJSONArray>().Elements()) {
            const std::string name = element->Value();
            for (auto &[tag, stored] : FTags)
                if (tag == name && stored.Kind() == sys::TValueKind::Int64)
                    stored = sys::TValue(static_cast<double>(stored.AsInt64()));
        }
}

// --- Bitmap cache ---------------------------------------------------------------------------------------

TVelmoraBitmapCacheEntry::TVelmoraBitmapCacheEntry(fmx::TCollection *collection)
    : TCollectionItem(collection), FBitmap(new fmx::TBitmap()) {}

TVelmoraBitmapCacheEntry::~TVelmoraBitmapCacheEntry() {
    if (!FIsOnlyRef)
        delete FBitmap;
}

void TVelmoraBitmapCacheEntry::SetBitmap(const fmx::TBitmap &value) {
    if (!FIsOnlyRef && FBitmap)
        FBitmap->Assign(value);
}

void TVelmoraBitmapCacheEntry::SetBitmapReference(const std::string &fileName, fmx::TBitmap *reference) {
    if (!FIsOnlyRef)
        delete FBitmap;
    FIsOnlyRef = true;
    FBitmap = reference;
    FFilename = fileName;
}

void TVelmoraBitmapCacheEntry::OwnBitmap() {
    if (!FIsOnlyRef)
        return;
    auto copy = std::make_unique<fmx::TBitmap>();
    if (FBitmap)
        copy->Assign(*FBitmap);
    FBitmap = copy.release();
    FIsOnlyRef = false;
}

void TVelmoraBitmapCacheEntry::DefineProperties(fmx::TFiler &filer) {
    inherited::DefineProperties(filer);
    filer.DefineBinaryProperty(
        "Bitmap",
        [this](sys::TStream &data) {
            const sys::TBytes bytes = data.ReadRemaining();
            fmx::TBitmap decoded;
            decoded.LoadFromMemory(bytes.data(), bytes.size());
            SetBitmap(decoded);
        },
        [this](sys::TStream &data) {
            const std::vector<uint8_t> png = FBitmap->EncodePng();
            data.WriteBuffer(png.data(), static_cast<int64_t>(png.size()));
        },
        FBitmap && !FBitmap->IsEmpty());
}

void TVelmoraBitmapCacheEntry::PublishProperties(fmx::TPropertyPublisher<TVelmoraBitmapCacheEntry> &p) {
    p.String("FileName", &TVelmoraBitmapCacheEntry::GetFileName, &TVelmoraBitmapCacheEntry::SetFileName)
        .SetDefault("");
}

void TVelmoraBitmapCacheEntry::AssignTo(fmx::TPersistent *dest) const {
    if (auto *entry = dynamic_cast<TVelmoraBitmapCacheEntry *>(dest)) {
        if (entry->FBitmap && FBitmap)
            entry->FBitmap->Assign(*FBitmap);
        return;
    }
    TCollectionItem::AssignTo(dest);
}

TVelmoraBitmapCache::TVelmoraBitmapCache(fmx::TPersistent *owner)
    : TOwnedCollection(owner, TVelmoraBitmapCacheEntry::StaticClass()) {}

TVelmoraBitmapCacheEntry *TVelmoraBitmapCache::FindBitmap(const std::string &fileName) const {
    for (int i = 0; i < Count(); ++i)
        if (Items(i)->GetFileName() == fileName)
            return Items(i);
    const std::string name = NamePart(fileName);
    for (int i = 0; i < Count(); ++i)
        if (NamePart(Items(i)->GetFileName()) == name)
            return Items(i);
    return nullptr;
}

} // namespace velmora
