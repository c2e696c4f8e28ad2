#pragma once

// The text of one hive file, in the REGEDIT4 form that regedit exports, code page 1250:
//
//   REGEDIT4
//
//   [HKEY_LOCAL_MACHINE\Software\Brannoc\ComPort]
//   "Port"="COM2"
//   "CustomBaudRate"=dword:00002580
//   "Other"=hex(2):25,54,45,4d,50,25,00
//
// A parsed hive keeps every line as it was read, so writing it back gives the same bytes; a
// change rewrites or adds only the lines of the value or key it concerns. Key and value names
// compare case-insensitively. Parsing is one pass, and the parsed hive takes memory in
// proportion to the file: runs of blank lines and comments, and the sections of other roots,
// are kept as one piece of text each, and a value's data is decoded from its lines when asked
// for.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

enum RegValueType : quint32 {
    REG_NONE = 0,
    REG_SZ = 1,
    REG_EXPAND_SZ = 2,
    REG_BINARY = 3,
    REG_DWORD = 4,
    REG_MULTI_SZ = 7,
};

struct RegValue
{
    QString name; // "" is the key's default value, "@" in the file
    quint32 type = REG_NONE;
    QByteArray data; // as the registry holds it: a text with its terminating zero byte

    bool operator==(const RegValue &) const = default;
};

class RegistryHive
{
public:
    // A hive of that root ("HKEY_LOCAL_MACHINE") as a new file holds it: no keys.
    explicit RegistryHive(const QString &rootName);

    // nullopt, with the reason in `error`, when the bytes are not a well-formed hive.
    static std::optional<RegistryHive> parse(QByteArrayView bytes, const QString &rootName,
                                             QString *error = nullptr);
    QByteArray toBytes() const;

    QString rootName() const { return m_root; }

    // Key paths are below the root, such as "Software\Brannoc"; "" is the root itself.
    // A key exists when the file names it or a key below it.
    bool KeyExists(const QString &path) const;
    // The keys the file names, in file order.
    QStringList keyPaths() const;
    // Adds the key and every missing key above it; false when the path cannot name a key.
    bool CreateKey(const QString &path);
    static bool isValidKeyPath(const QString &path);

    QList<RegValue> values(const QString &path) const;
    std::optional<RegValue> value(const QString &path, const QString &name) const;
    // Replaces the value where it stands, or appends it to the key, which is created when
    // missing. False when the path or the name cannot be written.
    bool setValue(const QString &path, const RegValue &value);
    static bool isValidValueName(const QString &name);

private:
    enum class Kind {
        Header, // the first line
        Filler, // blank lines and comments
        Key, // a key line of this root
        Foreign, // a key line of another root and all up to the next key line
        Value, // a value of this root's key, on one or more lines
    };
    struct Item
    {
        Kind kind;
        QByteArray text; // its lines with their line endings, as in the file
        QString name; // Key: its path below the root; Value: its name
    };

    qsizetype findKey(const QString &path) const;
    qsizetype sectionEnd(qsizetype keyIndex) const;
    qsizetype findValue(qsizetype keyIndex, const QString &name) const;
    void appendKey(const QString &path);
    // Ends an item that other lines are to follow with this hive's line ending, unless its
    // last line has a full one already.
    void endLastLine(Item &item) const;
    QByteArray valueLine(const RegValue &value) const;
    QByteArray keyLine(const QString &path) const;

    QString m_root;
    QByteArray m_eol = "\r\n"; // for lines this hive adds: the ending of the file's first line
    QList<Item> m_items; // every line of the file in one of them, in file order
};
