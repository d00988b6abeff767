#pragma once

// What the window says and keeps of a room with TLS (net/Tls.h): the host's
// certificate beside the settings, and its texts of fingerprints, pins,
// passwords and plain participants: the fingerprint as shown, the questions
// and refusals of a certificate, the state under the list, the notices and
// tooltip of plain participants, the password prompts. A home of texts of its
// own, beside LanTexts.h (the LAN) and Captions.h, which has the window's
// other words, among them the captions of the widgets about encryption
// (加密連線, 密碼…, the trusted rooms' dialog) and the session's few notices
// about it.
//
// - The host's certificate is made the first time this program opens a room
//   (a P-256 key, self-signed, the room's name in it) and kept beside
//   lanchat.conf, mode 0600 (room-cert.pem, room-key.pem); every later room
//   shows the same one, so that the pins its participants keep stay valid.
// - A fingerprint is shown whole where it is to be compared (the room's first
//   lines, the questions), shortened to its first groups where there is
//   little room (the state under the list).

#include "TlsIdentity.h"

#include <QIcon>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>

namespace ui {

// The host's certificate and key, made and saved on the first call; throws
// net::TlsError when they cannot be made, written or read.
net::StoredIdentity hostIdentity(const std::string &roomNameUtf8);
QString hostCertificatePath();
QString hostKeyPath();

// A secret for the host's own connection (server::RoomAccess::hostKey):
// 32 random bytes as hex digits.
std::string newHostKey();

// "3F2A 9C01 …": the first two groups.
QString shortFingerprint(const std::string &fingerprint);
// "指紋：3F2A 9C01 … 77E4", the whole of it: the line under the room's first one.
QString fingerprintLine(const std::string &fingerprint);

// The first TLS connection to a room: whether to trust the certificate. With
// `announced`, the fingerprint the room's record on the LAN gives, when it
// differs from the one shown: a warning that someone may pose as the room.
QString firstUseQuestion(const std::string &address, std::uint16_t port,
                         const std::string &fingerprint, const std::string &announced = {});
// A pinned room showed another certificate: refused, with both fingerprints,
// what that can mean, and how to forget the pin.
QString changedCertificateText(const std::string &address, std::uint16_t port,
                               const std::string &pinned, const std::string &shown);
// The line the box adds when a pinned room did not answer with TLS.
QString pinnedNeedsTlsNote();

// The state of the window's own connection, under the list: "已加密
// 3F2A 9C01 …", or "未加密"; with plain participants, how many, on a line
// of its own.
QString securityState(bool secure, const std::string &fingerprint, std::size_t plain);
// The grey notice when the count of plain participants changes.
QString plainCountNotice(std::size_t plain);
// The tooltip of a plain participant in the host's list.
QString plainParticipantTip();

// A padlock drawn here, closed or open: the address box's 加密連線 and the
// mark of a plain participant in the host's list.
QIcon lockIcon(bool closed);

// What the host's password dialog and the participant's password question say.
QString roomPasswordPrompt();
QString participantPasswordPrompt(const QString &room);

} // namespace ui
