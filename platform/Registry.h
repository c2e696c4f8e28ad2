#pragma once

// The settings store in the manner of the Windows registry. Each root key is one hive file,
// HKEY_LOCAL_MACHINE.reg or HKEY_CURRENT_USER.reg, in the folder named by
// QUELMARO_REGISTRY_DIR (by default the configuration folder's "registry"); see
// RegistryHive.h for the format. Every write replaces the file at once, so an interrupted
// write leaves the file as it was before or after, and values written before it remain;
// with LazyWrite the writes to one key are gathered and replace the file once, all or none.
// Reads see the hive as it was when the key was opened, plus this access's own writes.

#include "Exception.h"
#include "RegistryHive.h"

#include <QString>

#include <functional>
#include <optional>

enum HKEY { HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE };

class ERegistryException : public Exception
{
public:
    using Exception::Exception;
};

class TRegistry
{
public:
    TRegistry();
    // Drops what LazyWrite still holds: an access that ends without CloseKey(), such as by an
    // exception, writes nothing of it.
    ~TRegistry();
    TRegistry(const TRegistry &) = delete;
    TRegistry &operator=(const TRegistry &) = delete;

    static QString rootKeyName(HKEY root);
    static QString folder();
    QString hivePath() const;

    HKEY RootKey() const { return m_root; }
    // Closes the open key.
    void SetRootKey(HKEY root);

    // Off unless set. With it, the making of a key that OpenKey() creates and every write to
    // the open key wait for CloseKey() (or for opening another key or root), which replaces
    // the hive once with all of them, under one lock: a store interrupted at any point leaves
    // the hive with all of them or none. Failures then show at CloseKey().
    bool LazyWrite() const { return m_lazyWrite; }
    void SetLazyWrite(bool lazy) { m_lazyWrite = lazy; }

    // A path starting with "\" starts at the root, any other below the open key. With
    // canCreate the key and the missing keys above it are made. False when the key is
    // missing and cannot (or may not) be made; throws when the hive cannot be read or its
    // lock file is not a plain file. With LazyWrite a key to be made is only checked here.
    bool OpenKey(const QString &key, bool canCreate);
    // Throws when what LazyWrite holds cannot be written; the key is closed all the same.
    void CloseKey();
    // The open key's path below the root, empty when none is open or the root is.
    QString CurrentPath() const { return m_key ? m_key->path : QString(); }

    bool ValueExists(const QString &name) const;
    // A missing value, or one of size zero, reads as the empty text; a value that is not
    // REG_SZ or REG_EXPAND_SZ throws. Without an open key nothing is found.
    QString ReadString(const QString &name) const;
    // Throws unless the value exists and is a REG_DWORD.
    int ReadInteger(const QString &name) const;
    // Each write is one replacement of the hive file, unless LazyWrite; throws without an
    // open key.
    void WriteString(const QString &name, const QString &value);
    void WriteInteger(const QString &name, int value);

private:
    // The hive file as this access last read or wrote it: a file found unchanged since need
    // not be parsed again.
    struct HiveState
    {
        std::optional<QByteArray> bytes; // none: no file
        RegistryHive hive;
    };
    struct OpenedKey
    {
        QString path;
        HiveState file;
        RegistryHive hive; // the file with what LazyWrite holds
        bool create = false; // LazyWrite: the key is still to be made
        QList<RegValue> pending; // LazyWrite: the writes still to be made, in order
    };

    HiveState readHive(const HiveState *known) const;
    int update(const std::function<bool(RegistryHive &)> &change, HiveState &state) const;
    void writePending();
    std::optional<RegValue> find(const QString &name) const;
    void writeValue(const RegValue &value);

    HKEY m_root = HKEY_CURRENT_USER;
    QString m_folder;
    bool m_lazyWrite = false;
    std::optional<OpenedKey> m_key;
};
