#pragma once

// The settings store in the manner of the Windows registry. Each root key is one hive file,
// HKEY_LOCAL_MACHINE.reg or HKEY_CURRENT_USER.reg, in the folder named by
// QUELMARO_REGISTRY_DIR (by default the configuration folder's "registry"); see
// RegistryHive.h for the format. Every write replaces the file at once, so an interrupted
// write leaves the file as it was before or after, and values written before it remain.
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
    ~TRegistry();
    TRegistry(const TRegistry &) = delete;
    TRegistry &operator=(const TRegistry &) = delete;

    static QString rootKeyName(HKEY root);
    static QString folder();
    QString hivePath() const;

    HKEY RootKey() const { return m_root; }
    // Closes the open key.
    void SetRootKey(HKEY root);

    // A path starting with "\" starts at the root, any other below the open key. With
    // canCreate the key and the missing keys above it are made. False when the key is
    // missing and cannot (or may not) be made; throws when the hive cannot be read.
    bool OpenKey(const QString &key, bool canCreate);
    void CloseKey();
    // The open key's path below the root, empty when none is open or the root is.
    QString CurrentPath() const { return m_key ? m_key->path : QString(); }

    bool ValueExists(const QString &name) const;
    // A missing value, or one of size zero, reads as the empty text; a value that is not
    // REG_SZ or REG_EXPAND_SZ throws. Without an open key nothing is found.
    QString ReadString(const QString &name) const;
    // Throws unless the value exists and is a REG_DWORD.
    int ReadInteger(const QString &name) const;
    // Each write is one replacement of the hive file; it throws without an open key.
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
    };

    HiveState readHive(const HiveState *known) const;
    int update(const std::function<bool(RegistryHive &)> &change, HiveState &state) const;
    std::optional<RegValue> find(const QString &name) const;
    void writeValue(const RegValue &value);

    HKEY m_root = HKEY_CURRENT_USER;
    QString m_folder;
    std::optional<OpenedKey> m_key;
};
