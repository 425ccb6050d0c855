#pragma once

#include "Platform/Dsp/SerialThread.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>

namespace qv {

// The user-defaults domain: one INI file of QSettings. INI keeps no types, so values are
// written as text (enum raw values, decimal integers, "true"/"false") and read back by
// fixed rules.
//
// The values are read from the file once, at construction, into memory; reads and writes
// touch only that copy and never wait for the disk, so a value written is read back at once.
// Each write is handed to a writer thread of the domain's own, which applies the changes to the
// file in the order they were made and syncs it once for every burst of writes, soon after the
// write has returned. flush() waits until every earlier write is on disk, and destruction
// flushes. A write the disk refuses (a folder that is not writable, a full disk) is not
// reported: it stays pending in the writer, is tried again with the next sync, and flush()
// does not wait for it to succeed.
// What another process or another domain on the same file writes after construction is not
// seen. Calls are made from one thread, the main thread.
class UserDefaults {
public:
    // A domain kept in the given INI file (tests use a temporary one).
    explicit UserDefaults(const QString &iniPath);
    ~UserDefaults();
    UserDefaults(const UserDefaults &) = delete;
    UserDefaults &operator=(const UserDefaults &) = delete;

    // The application's domain: $XDG_CONFIG_HOME/Quorvel/Quorvel.conf, shared for the run. It
    // is flushed when the application is about to quit and again when the program ends.
    static const std::shared_ptr<UserDefaults> &standard();

    QString filePath() const;
    bool contains(const QString &key) const;

    // The text stored under key; no value when absent or not a single text.
    std::optional<QString> string(const QString &key) const;
    // The integer stored under key; 0 when absent or when the text is not a decimal integer.
    qint64 integer(const QString &key) const;
    // Only "true" and "false" are booleans; anything else (also "0", "1") gives no value.
    std::optional<bool> boolean(const QString &key) const;
    // Bytes stored with setData; no value when absent or stored otherwise.
    std::optional<QByteArray> data(const QString &key) const;

    void setString(const QString &key, const QString &value);
    void setInteger(const QString &key, qint64 value);
    void setBool(const QString &key, bool value);
    void setData(const QString &key, const QByteArray &value);
    void remove(const QString &key);

    // Returns once every write made before the call has been synced to the file (or refused by
    // the disk).
    void flush();

    // Tests: a call the writer thread makes just before each sync of the file (to hold it
    // there). Takes effect for the writes that follow.
    void setBeforeSyncForTesting(std::function<void()> hook);

private:
    struct Writer;
    // A change for the file: a value to store, or none to remove the key and its children.
    void write(const QString &key, std::optional<QVariant> value);
    QVariant value(const QString &key) const;

    QString m_filePath;
    QHash<QString, QVariant> m_values; // by QSettings' normalised key
    quint64 m_writes = 0;
    std::unique_ptr<Writer> m_writer;
    // Last, so that it is destroyed first: it runs every queued change, then joins, while the
    // writer state is still there.
    SerialThread m_thread;
};

} // namespace qv
