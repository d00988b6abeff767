#pragma once

// The window's own words: the captions of the widgets, the menu entries, the
// texts of the boxes and dialogs, and the notices the window builds itself, in
// Traditional Chinese like the rest of the interface, as QString. Each is a
// function, so that the places that show a text name it and the texts are
// read and changed in one place.
//
// Not here: the fixed texts of the wire and the Big5 notices the client shows
// (protocol/Texts.h, and protocol/ModerationTexts.h for keeping order); the
// texts about the LAN (LanTexts.h); the texts of a room with TLS that
// PrivateRoom.h builds from fingerprints, pins and passwords (the questions,
// the state under the list, the password prompts).

#include <QString>

namespace ui {

// "聊天室": the chat window's caption, and the title of every box of the
// program, so that a box says whose it is in the user's language.
inline QString windowTitle() { return QStringLiteral("聊天室"); }

namespace captions {

// The window's title with lines not yet seen: "(3) 聊天室".
inline QString unreadTitle(int unread)
{
    return QStringLiteral("(%1) ").arg(unread) + windowTitle();
}

// The buttons many boxes and dialogs share.
inline QString ok() { return QStringLiteral("確定"); }
inline QString cancel() { return QStringLiteral("取消"); }
inline QString close() { return QStringLiteral("關閉"); }

// The chat window: the list, the input row, the rejoin bar.
inline QString onlineList() { return QStringLiteral("站上列表"); }
inline QString say() { return QStringLiteral("SAY"); }
inline QString leaveRoom() { return QStringLiteral("離開聊天室"); }
inline QString retryNow() { return QStringLiteral("立即重試"); }

// The transcript's menu in the chat window, and its 設定 submenu.
inline QString reconnect() { return QStringLiteral("重新連線(&R)…"); }
inline QString changeRoom() { return QStringLiteral("換聊天室(&C)…"); }
inline QString settingsMenu() { return QStringLiteral("設定(&S)"); }
inline QString historyLines() { return QStringLiteral("加入前的訊息(&H)…"); }
inline QString autoSave() { return QStringLiteral("自動儲存對話記錄(&A)"); }
inline QString interfaces() { return QStringLiteral("網路介面(&I)…"); }
inline QString plainAdmission() { return QStringLiteral("接受未加密的連線(&P)"); }
inline QString plainAdmissionTip()
{
    return QStringLiteral("主持聊天室時，讓不會加密的舊版程式也能加入（設有密碼時不接受）");
}
inline QString trustedRooms() { return QStringLiteral("已信任的聊天室(&T)…"); }

// The question of 加入前的訊息.
inline QString historyLinesPrompt()
{
    return QStringLiteral("主持聊天室時，加入的人先看到之前的最後幾則訊息（0：不給）：\n"
                          "只留在記憶體裡，聊天室關閉就沒有了。");
}

// The chat window's notices of the transcript saved as it goes; `path` as it
// is shown (native separators).
inline QString autoSaveFailed(const QString &error)
{
    return QStringLiteral("無法自動儲存對話記錄：%1").arg(error);
}
inline QString autoSavingTo(const QString &path)
{
    return QStringLiteral("對話記錄自動儲存到 %1").arg(path);
}

// The connection dialog: its title, the mode, the address box and its buttons.
inline QString connectionSettings() { return QStringLiteral("連線設定"); }
inline QString accessMode() { return QStringLiteral("設定網路存取模式"); }
inline QString clientMode() { return QStringLiteral("Client端"); }
inline QString serverMode() { return QStringLiteral("Server端"); }
inline QString nickname() { return QStringLiteral("稱呼"); }
inline QString address() { return QStringLiteral("IP位址"); }
inline QString port() { return QStringLiteral("PORT"); }
inline QString search() { return QStringLiteral("搜尋"); }
inline QString stopSearch() { return QStringLiteral("停止"); }
inline QString searchTip()
{
    return QStringLiteral("在本機所接的子網路上，尋找 PORT 上沒有公告自己的聊天室");
}
inline QString password() { return QStringLiteral("密碼…"); }
inline QString passwordSet() { return QStringLiteral("密碼✓"); }
inline QString passwordTip()
{
    return QStringLiteral("聊天室的密碼：設了密碼，只有知道密碼、以加密連線加入的人能進來");
}
inline QString secure() { return QStringLiteral("加密連線"); }
inline QString secureChecked() { return QStringLiteral("加密連線（已勾選）"); }
inline QString secureTip()
{
    return QStringLiteral("加密連線：按一下切換（已信任或公告加密的聊天室一律加密）");
}
inline QString connect() { return QStringLiteral("連線"); }
inline QString listen() { return QStringLiteral("聽候"); }
inline QString quit() { return QStringLiteral("結束"); }

// The transcript's own menu entries.
inline QString saveTranscript() { return QStringLiteral("儲存對話記錄(&S)…"); }
inline QString showTimes() { return QStringLiteral("顯示時間(&T)"); }
inline QString enlargeFont() { return QStringLiteral("放大字型(&+)"); }
inline QString reduceFont() { return QStringLiteral("縮小字型(&-)"); }
inline QString copy() { return QStringLiteral("複製(&C)"); }
inline QString selectAll() { return QStringLiteral("全選(&A)"); }

// Saving the transcript by hand: the file dialog, its outcome; `path` in the
// notice as it is shown (native separators).
inline QString transcriptFileName(const QString &stamp)
{
    return QStringLiteral("聊天記錄-%1.txt").arg(stamp);
}
inline QString saveTranscriptTitle() { return QStringLiteral("儲存對話記錄"); }
inline QString transcriptFilter() { return QStringLiteral("文字檔 (*.txt);;所有檔案 (*)"); }
inline QString cannotSaveTranscript(const QString &path, const QString &error)
{
    return QStringLiteral("無法儲存對話記錄到 %1：%2").arg(path, error);
}
inline QString transcriptSavedTo(const QString &path)
{
    return QStringLiteral("對話記錄已儲存到 %1").arg(path);
}

// The program's boxes: the errors that came after the first, the question
// before unsaved lines are lost, the question before the hosted room closes.
inline QString moreErrors(long long extra)
{
    return QStringLiteral("\n\n之後又發生 %1 個錯誤：").arg(extra);
}
// The last line of the errors after the first when more came than are listed.
inline QString moreErrorsLeftOut() { return QStringLiteral("\n..."); }
inline QString save() { return QStringLiteral("儲存(&S)"); }
inline QString dontSave() { return QStringLiteral("不儲存(&N)"); }
inline QString dontAskAgain() { return QStringLiteral("不再詢問"); }
inline QString closeRoom() { return QStringLiteral("關閉聊天室(&Y)"); }
inline QString cancelKeyN() { return QStringLiteral("取消(&N)"); }

// The rejoin bar while the program rejoins by itself.
inline QString rejoinWaiting(qint64 seconds, int attempt)
{
    return QStringLiteral("與SERVER端的連線已中斷，%1 秒後重新連線（第 %2 次）")
        .arg(seconds)
        .arg(attempt);
}
inline QString rejoinTrying(int attempt)
{
    return QStringLiteral("正在重新連線…（第 %1 次）").arg(attempt);
}
inline QString rejoinWaitingForRoom()
{
    return QStringLiteral("站長已關閉聊天室；聊天室再次開啟時會自動重新連線");
}

// The session's texts about encryption: a room's certificate that could not be
// made (the reason follows on the next line), the first-use question's button,
// a pin that could not be kept, the tooltip of the state under the list.
inline QString cannotMakeCertificate() { return QStringLiteral("無法建立加密連線用的憑證\n"); }
inline QString trust() { return QStringLiteral("信任"); }
inline QString cannotRememberFingerprint(const QString &error)
{
    return QStringLiteral("無法記住這個聊天室的指紋：%1").arg(error);
}
inline QString secureDetail(const QString &fingerprint)
{
    return QStringLiteral("加密連線。聊天室的指紋：") + fingerprint;
}
inline QString plainDetail()
{
    return QStringLiteral("未加密：同一網路上的人看得到這裡說的和看到的話");
}

// The host's 聊天室 submenu, the lock's note in the title, and the ban list.
inline QString roomMenu() { return QStringLiteral("聊天室(&O)"); }
inline QString banList() { return QStringLiteral("封鎖名單(&B)…"); }
inline QString lockRoom() { return QStringLiteral("鎖定聊天室(&L)"); }
inline QString unlockRoom() { return QStringLiteral("解除鎖定(&L)"); }
inline QString lockedNote() { return QStringLiteral("（已鎖定）"); }
inline QString banListTitle() { return QStringLiteral("封鎖名單"); }
inline QString liftBan() { return QStringLiteral("解除封鎖(&U)"); }
inline QString banAddress() { return QStringLiteral("位址"); }
inline QString banNickname() { return QStringLiteral("稱呼"); }
inline QString banTimeLeft() { return QStringLiteral("剩下時間"); }
// A ban's length, in the ban list and the row menu: "9 分鐘", or until the room closes.
inline QString minutes(qint64 count) { return QStringLiteral("%1 分鐘").arg(count); }
inline QString untilRoomCloses() { return QStringLiteral("直到聊天室關閉"); }

// The host's menu of a row in the list, the questions of a reason, and the
// notices when an order could not be carried out.
inline QString kickEntry() { return QStringLiteral("請出聊天室(&K)…"); }
inline QString banEntry() { return QStringLiteral("封鎖(&B)"); }
inline QString tenMinutes() { return QStringLiteral("10 分鐘"); }
inline QString oneHour() { return QStringLiteral("1 小時"); }
inline QString ellipsis() { return QStringLiteral("…"); }
inline QString mute() { return QStringLiteral("禁言(&M)"); }
inline QString unmute() { return QStringLiteral("解除禁言(&M)"); }
inline QString kickTitle() { return QStringLiteral("請出聊天室"); }
inline QString kickReasonPrompt(const QString &nickname)
{
    return QStringLiteral("請 %1 離開聊天室的理由（可以不填）：").arg(nickname);
}
inline QString banTitle() { return QStringLiteral("封鎖"); }
inline QString banReasonPrompt(const QString &nickname)
{
    return QStringLiteral("封鎖 %1 的理由（可以不填）：").arg(nickname);
}
inline QString noLongerInRoom(const QString &nickname)
{
    return QStringLiteral("%1 已不在聊天室").arg(nickname);
}
inline QString hostAddressNotBanned() { return QStringLiteral("站長自己的位址不能封鎖"); }

// The 通知 submenu, and a notification that gathers several lines.
inline QString notifyMenu() { return QStringLiteral("通知(&N)"); }
inline QString notifyEveryLine() { return QStringLiteral("每一行(&A)"); }
inline QString notifyMentions() { return QStringLiteral("只有提到我的(&M)"); }
inline QString notifyOff() { return QStringLiteral("關閉(&O)"); }
inline QString newLines(int lines) { return QStringLiteral("%1 則新訊息").arg(lines); }

// The dialog of the network interfaces: its title, what it is for, its columns
// and states.
inline QString interfacesTitle() { return QStringLiteral("網路介面"); }
inline QString interfacesExplanation()
{
    return QStringLiteral(
        "開啟的聊天室在勾選的介面上公告，搜尋也只找這些介面的子網路。"
        "虛擬介面、容器橋接和 VPN 通道預設不勾選：區域網路上的其他人通常無法從那裡連線。");
}
inline QString interfaceColumn() { return QStringLiteral("介面"); }
inline QString kindColumn() { return QStringLiteral("種類"); }
inline QString addressesColumn() { return QStringLiteral("IPv4 位址"); }
inline QString stateColumn() { return QStringLiteral("狀態"); }
inline QString connected() { return QStringLiteral("已連接"); }
inline QString notConnected() { return QStringLiteral("未連接"); }
inline QString addressSeparator() { return QStringLiteral("、"); }

// The dialog of the trusted rooms.
inline QString trustedRoomsTitle() { return QStringLiteral("已信任的聊天室"); }
inline QString trustedRoomsExplanation()
{
    return QStringLiteral("這些聊天室第一次加密連線時已信任它的指紋；"
                          "刪除之後，下次連線會再問一次。");
}
inline QString noTrustedRooms() { return QStringLiteral("還沒有信任任何聊天室。"); }
inline QString deleteEntry() { return QStringLiteral("刪除(&D)"); }
inline QString cannotDelete(const QString &error)
{
    return QStringLiteral("無法刪除：%1").arg(error);
}

// The transcript saved as it goes: the folder that could not be made (the
// path as it is shown).
inline QString cannotMakeFolder(const QString &path)
{
    return QStringLiteral("無法建立資料夾 %1").arg(path);
}

// The action a desktop notification offers: to bring the window up.
inline QString openWindow() { return QStringLiteral("開啟"); }

} // namespace captions
} // namespace ui
