// The classes registry file: where it lives, its text form, and the lock that makes each
// change one read-modify-write.
#include "com/com.h"
#include "com/registry_store.h"

#include "kernel/file_service.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace com_model {
namespace {

// Keeps a registry of keys and values in one text file. RegistryTree holds the keys in a map
// sorted by folded path, and Serialize and Parse turn that map into tab-separated lines and back,
// with Escape and Hex keeping tabs and line breaks out of the fields. UpdateRegistryWith is the
// path for changes: it takes the lock, reads the tree, lets the callback edit it in memory, then
// writes the file anew. ReadRegistry runs the same reading step without the lock. A file that does
// not parse is reported through NoteUnusable and not overwritten.
constexpr char kHeader[] = "orvik classes registry 1";

std::filesystem::path RegistryFile()
{
    // A variable that is set but empty counts as unset and falls through to the next choice.
    if (const char* file = std::getenv("ORVIK_REGISTRY"); file && *file)
        return file;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
        return std::filesystem::path(config) / "orvik" / "classes.reg";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : ".") / ".config" / "orvik" / "classes.reg";
}

// The first call measures and the second fills. The length is passed explicitly, so no terminator
// is counted, and a result of 0 or less gives an empty string.
std::string Utf8(const std::u16string& text)
{
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), bytes, nullptr, nullptr);
    return narrow;
}

std::u16string Utf16(const std::string& text)
{
    const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::u16string wide(static_cast<std::size_t>(units > 0 ? units : 0), u'\0');
    if (units > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), units);
    return wide;
}

// Texts in the file: UTF-8 with tab, line break and '%' written as %XX.
std::string Escape(const std::u16string& text)
{
    std::string out;
    for (char c : Utf8(text)) {
        if (c == '\t' || c == '\n' || c == '\r' || c == '%') {
            static constexpr char kHex[] = "0123456789ABCDEF";
            out += '%';
            out += kHex[(static_cast<unsigned char>(c) >> 4) & 15];
            out += kHex[static_cast<unsigned char>(c) & 15];
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<std::string> Unhex(const std::string& text)
{
    if (text.size() % 2)
        return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = text.substr(i, 2);
        const long value = std::strtol(pair.c_str(), &end, 16);
        if (end != pair.c_str() + 2)
            return std::nullopt;
        bytes += static_cast<char>(value);
    }
    return bytes;
}

// Reverses Escape: "A%09B" gives A, a tab, B. A '%' with fewer than two characters after it, as in
// "A%2", makes the whole text invalid. The bytes are gathered first and converted once, so
// multi-byte UTF-8 sequences stay whole.
std::optional<std::u16string> Unescape(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        const std::optional<std::string> byte = i + 2 < text.size() ? Unhex(text.substr(i + 1, 2)) : std::nullopt;
        if (!byte)
            return std::nullopt;
        out += *byte;
        i += 2;
    }
    return Utf16(out);
}

std::string Hex(const std::vector<BYTE>& data)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (BYTE b : data) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

// Keeps empty fields, so n tabs always give n + 1 fields. Parse relies on this for default values,
// whose name is empty: "V\tA\t\t1\t4100" still splits into five.
std::vector<std::string> SplitTabs(const std::string& line)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    return fields;
}

// The lock file beside the registry file, held exclusively while a change is made.
class RegistryLock {
public:
    explicit RegistryLock(const std::filesystem::path& file)
    {
        const std::string name = file.string() + ".lock";
        // The lock lives on a file of its own because the registry file is replaced on each
        // change, and a lock on the replaced file would not hold off a process that opens the new
        // one. O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor and with
        // it the lock.
        descriptor_ = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (descriptor_ >= 0 && ::flock(descriptor_, LOCK_EX) != 0) {
            ::close(descriptor_);
            descriptor_ = -1;
        }
    }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;
    ~RegistryLock()
    {
        if (descriptor_ >= 0)
            ::close(descriptor_); // releases the lock
    }
    bool held() const { return descriptor_ >= 0; }

private:
    int descriptor_ = -1;
};

// Makes the reason the thread's error information (GetErrorInfo), for the caller whose
// registry call failed with ERROR_REGISTRY_IO_FAILED.
void NoteUnusable(const std::filesystem::path& file, const std::string& problem)
{
    ICreateErrorInfo* created = nullptr;
    if (FAILED(CreateErrorInfo(&created)))
        return;
    std::u16string text = Utf16("the classes registry " + file.string() + " " + problem);
    created->SetDescription(text.data());
    IErrorInfo* info = nullptr;
    if (SUCCEEDED(created->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
        // SetErrorInfo takes its own reference, so both references held here are released.
        SetErrorInfo(0, info);
        info->Release();
    }
    created->Release();
}

std::optional<RegistryTree> ReadFrom(const std::filesystem::path& file)
{
    std::error_code error;
    // An absent file is a valid empty registry, but a failed existence check is an error;
    // otherwise the next change could start from an empty tree.
    if (!std::filesystem::exists(file, error))
        return error ? std::nullopt : std::optional<RegistryTree>(RegistryTree());
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        NoteUnusable(file, "cannot be read: give this user read and write access to it");
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::optional<RegistryTree> tree = RegistryTree::Parse(text.str());
    if (!tree)
        NoteUnusable(file, "is damaged or not a registry file, so it is left untouched: move it aside (the next "
                           "registration starts a new one) or set ORVIK_REGISTRY to another file");
    return tree;
}

} // namespace

RegistryTree::RegistryTree()
{
    keys_.emplace(u"", RegistryKey{});
}

// Folds only A to Z, so accented letters still compare by case. The length never changes, which
// lets Children cut the original spelling at an offset measured on the folded one.
std::u16string RegistryTree::Fold(const std::u16string& path)
{
    std::u16string folded = path;
    for (char16_t& c : folded)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    return folded;
}

// Drops empty parts, so leading, trailing and doubled backslashes vanish: "A" joined with "\B\\C\"
// gives "A\B\C". An empty child returns the parent as it is.
std::u16string RegistryTree::Join(const std::u16string& parent, const std::u16string& child)
{
    std::u16string path = parent;
    std::size_t start = 0;
    while (start <= child.size()) {
        std::size_t end = child.find(u'\\', start);
        if (end == std::u16string::npos)
            end = child.size();
        if (end > start) {
            if (!path.empty())
                path += u'\\';
            path.append(child, start, end - start);
        }
        start = end + 1;
    }
    return path;
}

// The pointer stays valid while other keys are added, since map nodes do not move, but not after
// its key is erased.
RegistryKey* RegistryTree::Find(const std::u16string& path)
{
    auto found = keys_.find(Fold(path));
    return found == keys_.end() ? nullptr : &found->second;
}

bool RegistryTree::Create(const std::u16string& path)
{
    if (Find(path))
        return false;
    const std::size_t slash = path.rfind(u'\\');
    // Parents come first by recursion, each spelled as in this path unless it already exists.
    if (slash != std::u16string::npos)
        Create(path.substr(0, slash));
    keys_.emplace(Fold(path), RegistryKey{path, {}});
    return true;
}

std::vector<std::u16string> RegistryTree::Children(const std::u16string& path) const
{
    const std::u16string prefix = path.empty() ? u"" : Fold(path) + u"\\";
    std::vector<std::u16string> children;
    // Keys sharing a prefix are adjacent in the sorted map, so the scan stops at the first
    // mismatch. For "A" the prefix is "a\": "a\b" is listed, while "a\b\c" is skipped for its
    // further backslash.
    for (auto it = keys_.lower_bound(prefix); it != keys_.end() && it->first.starts_with(prefix); ++it) {
        if (it->first.size() > prefix.size() && it->first.find(u'\\', prefix.size()) == std::u16string::npos)
            children.push_back(it->second.path.substr(prefix.size()));
    }
    return children;
}

void RegistryTree::EraseTree(const std::u16string& path)
{
    const std::u16string folded = Fold(path);
    // The trailing backslash keeps siblings apart: erasing "A" removes "a" and "a\b" but not "ab".
    const std::u16string prefix = folded + u"\\";
    for (auto it = keys_.begin(); it != keys_.end();) {
        if (it->first.starts_with(prefix) || (it->first == folded && !folded.empty()))
            it = keys_.erase(it);
        else
            ++it;
    }
}

// Removes a single key without looking for subkeys, which would stay behind without a parent. The
// root is never removed.
void RegistryTree::Erase(const std::u16string& path)
{
    if (!path.empty())
        keys_.erase(Fold(path));
}

std::string RegistryTree::Serialize() const
{
    std::string text = std::string(kHeader) + "\n";
    for (const auto& [folded, key] : keys_) {
        // The constructor always makes the root, so it needs a line only when it has values.
        // Parents sort before their subkeys, so Parse meets each parent's own spelling first.
        if (folded.empty() && key.values.empty())
            continue;
        text += "K\t" + Escape(key.path) + "\n";
        for (const RegistryValue& value : key.values)
            text += "V\t" + Escape(key.path) + "\t" + Escape(value.name) + "\t" + std::to_string(value.type) + "\t" +
                    Hex(value.data) + "\n";
    }
    return text;
}

std::optional<RegistryTree> RegistryTree::Parse(const std::string& text)
{
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != kHeader)
        return std::nullopt;
    RegistryTree tree;
    // One malformed line, even a blank one, rejects the whole text, so a partly read tree is never
    // written back over the file.
    while (std::getline(in, line)) {
        const std::vector<std::string> fields = SplitTabs(line);
        const std::optional<std::u16string> path = fields.size() > 1 ? Unescape(fields[1]) : std::nullopt;
        if (!path)
            return std::nullopt;
        if (fields[0] == "K" && fields.size() == 2) {
            tree.Create(*path);
            continue;
        }
        const std::optional<std::u16string> name = fields.size() == 5 ? Unescape(fields[2]) : std::nullopt;
        const std::optional<std::string> data = fields.size() == 5 ? Unhex(fields[4]) : std::nullopt;
        // The type must be all digits before stoul sees it, because stoul throws on empty text and
        // would read "12x" as 12.
        if (fields[0] != "V" || !name || !data || fields[3].find_first_not_of("0123456789") != std::string::npos ||
            fields[3].empty())
            return std::nullopt;
        tree.Create(*path);
        tree.Find(*path)->values.push_back(
            {*name, static_cast<DWORD>(std::stoul(fields[3])), std::vector<BYTE>(data->begin(), data->end())});
    }
    return tree;
}

std::optional<RegistryTree> ReadRegistry()
{
    return ReadFrom(RegistryFile());
}

// The lock is held while apply runs, so apply must not start another update: that would open the
// lock file again and wait for itself forever.
LONG UpdateRegistryWith(LONG (*apply)(RegistryTree&, void*), void* context)
{
    const std::filesystem::path file = RegistryFile();
    std::error_code error;
    // The directory must exist before the lock file can be created in it. A failure here is not
    // checked, as it shows up when the lock cannot be had.
    if (file.has_parent_path())
        std::filesystem::create_directories(file.parent_path(), error);
    RegistryLock lock(file);
    if (!lock.held())
        return ERROR_REGISTRY_IO_FAILED;
    std::optional<RegistryTree> tree = ReadFrom(file);
    if (!tree)
        return ERROR_REGISTRY_IO_FAILED;
    const LONG status = apply(*tree, context);
    // Any other status drops the edited tree and leaves the file as it was, so apply may fail
    // halfway through its edits.
    if (status != ERROR_SUCCESS)
        return status;
    const std::string text = tree->Serialize();
    orvik::OutputFile out(file.string());
    if (!out.Write(text.data(), text.size()) || !out.Commit())
        return ERROR_REGISTRY_IO_FAILED;
    return ERROR_SUCCESS;
}

} // namespace com_model
