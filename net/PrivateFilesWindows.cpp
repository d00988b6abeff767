// Files only the user may read, on Windows (net/PrivateFiles.h).
//
// What 0600 says on Linux is said here by the file's own access list: one
// entry, full access for the user the program runs as (its token's SID), and
// protected, so that nothing is inherited from the folder (a profile folder's
// list would let the administrators and SYSTEM in too). Folders made for such
// files get the same list, inherited by what is made in them. The callers put
// these files in the user's own profile (beside the program's settings), where
// nobody else may look anyway; the list keeps them the user's when the folder
// is elsewhere.

#include "PrivateFiles.h"

#include "Tls.h"
#include "WideText.h"

#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace net {

namespace {

// The system's own words for `code`, in UTF-8.
std::string reasonOf(DWORD code)
{
    wchar_t *text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::string reason = length > 0 ? utf8FromWide(text) : std::string();
    ::LocalFree(text);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == ' ' || reason.back() == '.'))
        reason.pop_back();
    return reason.empty() ? "error " + std::to_string(code) : reason;
}

[[noreturn]] void raiseLast(const std::string &what, DWORD code = ::GetLastError())
{
    throw TlsError(what + ": " + reasonOf(code));
}

struct LocalFreer {
    void operator()(void *memory) const { ::LocalFree(memory); }
};
struct HandleCloser {
    void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The current user's SID, as SDDL writes it ("S-1-5-21-...").
std::wstring userSid()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        raiseLast("cannot read the user's token");
    const Handle owned(token);
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !::GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        raiseLast("cannot read the user's token");
    wchar_t *text = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid, &text))
        raiseLast("cannot read the user's token");
    std::wstring sid(text);
    ::LocalFree(text);
    return sid;
}

// Security attributes that let the user alone in: full access for the user,
// nothing inherited (P); for a folder, inherited by its files and folders
// (OICI).
class UserOnly {
public:
    explicit UserOnly(bool folder)
    {
        const std::wstring sddl =
            std::wstring(L"D:P(A;") + (folder ? L"OICI" : L"") + L";FA;;;" + userSid() + L")";
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                    &descriptor, nullptr))
            raiseLast("cannot make an access list for the user");
        m_descriptor.reset(descriptor);
        m_attributes.nLength = sizeof m_attributes;
        m_attributes.lpSecurityDescriptor = descriptor;
        m_attributes.bInheritHandle = FALSE;
    }

    SECURITY_ATTRIBUTES *get() { return &m_attributes; }

private:
    std::unique_ptr<void, LocalFreer> m_descriptor;
    SECURITY_ATTRIBUTES m_attributes{};
};

std::string folderOf(const std::string &path)
{
    const std::size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

bool present(const std::wstring &path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Makes `folder` and its missing parents, for the user alone.
void makeFolder(const std::string &folder)
{
    // "C:" or a share's root is there or cannot be made.
    if (folder.empty() || folder == "." || (folder.size() == 2 && folder[1] == ':') ||
        present(wideFromUtf8(folder)))
        return;
    makeFolder(folderOf(folder));
    UserOnly access(true);
    if (!::CreateDirectoryW(wideFromUtf8(folder).c_str(), access.get()) &&
        ::GetLastError() != ERROR_ALREADY_EXISTS)
        raiseLast("cannot make " + folder);
}

} // namespace

void writeAtomically(const std::string &path, const std::string &bytes)
{
    makeFolder(folderOf(path));
    const std::string temporary = path + ".new";
    const std::wstring temporaryName = wideFromUtf8(temporary);
    // A new file, so that it takes the list given here (CREATE_ALWAYS would
    // keep the one of a file left there before).
    ::DeleteFileW(temporaryName.c_str());
    UserOnly access(false);
    HANDLE file = ::CreateFileW(temporaryName.c_str(), GENERIC_WRITE, 0, access.get(), CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        raiseLast("cannot write " + temporary);
    std::size_t done = 0;
    bool written = true;
    while (written && done < bytes.size()) {
        const DWORD part = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
        DWORD n = 0;
        written = ::WriteFile(file, bytes.data() + done, part, &n, nullptr) && n > 0;
        done += n;
    }
    if (!written || !::FlushFileBuffers(file)) {
        const DWORD code = ::GetLastError();
        ::CloseHandle(file);
        ::DeleteFileW(temporaryName.c_str());
        raiseLast("cannot write " + temporary, code);
    }
    ::CloseHandle(file);
    // A rename keeps the file's own list.
    if (!::MoveFileExW(temporaryName.c_str(), wideFromUtf8(path).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = ::GetLastError();
        ::DeleteFileW(temporaryName.c_str());
        raiseLast("cannot rename " + temporary + " to " + path, code);
    }
}

std::string readFile(const std::string &path)
{
    HANDLE file = ::CreateFileW(wideFromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        raiseLast("cannot read " + path);
    const Handle owned(file);
    std::string bytes;
    char buffer[4096];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(file, buffer, sizeof buffer, &n, nullptr))
            raiseLast("cannot read " + path);
        if (n == 0)
            break;
        bytes.append(buffer, n);
    }
    return bytes;
}

bool exists(const std::string &path) { return present(wideFromUtf8(path)); }

} // namespace net
