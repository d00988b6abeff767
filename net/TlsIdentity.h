#pragma once

// The room's certificate: made once, kept in two PEM files beside the
// program's settings, read again at every start, so that its fingerprint (the
// pin the participants keep) stays the room's.
//
// - makeSelfSigned(name): a P-256 key and a self-signed certificate whose
//   common name is the room's name (UTF-8), valid for twenty years from
//   yesterday (a clock a little behind is no reason to refuse it; nobody
//   checks the dates, since the pin is the trust).
// - saveIdentity writes both files with mode 0600, each through a temporary
//   file in the same folder renamed over the old one, so that a crash never
//   leaves half a key; the folder is made (0700) when missing.
// - loadOrMakeIdentity: the files when both are there, else a new identity
//   saved there. A file that is there but cannot be read is an error, never a
//   reason to make a new certificate, which would change the room's pin.
// Every failure throws TlsError with the file's name and the reason.

#include "Tls.h"

#include <string>

namespace net {

TlsIdentity makeSelfSigned(const std::string &name);

void saveIdentity(const TlsIdentity &identity, const std::string &certificatePath,
                  const std::string &keyPath);
TlsIdentity loadIdentity(const std::string &certificatePath, const std::string &keyPath);

// Writes `bytes` to `path` as saveIdentity writes each file: mode 0600,
// through a temporary file in the same folder renamed over the old one (the
// folder made 0700 when missing). For other files that hold what only the
// user may read (the window's pinned rooms).
void writePrivateFile(const std::string &path, const std::string &bytes);

struct StoredIdentity {
    TlsIdentity identity;
    // Made (and saved) by this call.
    bool made = false;
};
StoredIdentity loadOrMakeIdentity(const std::string &certificatePath, const std::string &keyPath,
                                  const std::string &name);

} // namespace net
