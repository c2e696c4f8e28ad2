#include "RegistryHive.h"

#include "AnsiText.h"

#include <QSet>

#include <algorithm>

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t';
}

QByteArrayView trimLeft(QByteArrayView text)
{
    qsizetype i = 0;
    while (i < text.size() && isSpace(text[i]))
        ++i;
    return text.sliced(i);
}

QByteArrayView trimRight(QByteArrayView text)
{
    qsizetype n = text.size();
    while (n > 0 && isSpace(text[n - 1]))
        --n;
    return text.first(n);
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool startsWithNoCase(QByteArrayView text, QByteArrayView prefix)
{
    return text.size() >= prefix.size()
        && QByteArrayView(text.first(prefix.size())).compare(prefix, Qt::CaseInsensitive) == 0;
}

// Reads at most `maxDigits` hex digits from the start of `text` into `value`.
qsizetype readHexNumber(QByteArrayView text, qsizetype maxDigits, quint32 &value)
{
    qsizetype n = 0;
    value = 0;
    while (n < text.size() && n < maxDigits && hexDigit(text[n]) >= 0)
        value = value * 16 + quint32(hexDigit(text[n++]));
    return n;
}

// A quoted text starting at text[pos] == '"', where only \\ and \" are escapes;
// `pos` ends after the closing quote.
bool readQuoted(QByteArrayView text, qsizetype &pos, QByteArray &out)
{
    ++pos;
    while (pos < text.size()) {
        const char c = text[pos++];
        if (c == '"')
            return true;
        if (c == '\\') {
            if (pos >= text.size() || (text[pos] != '\\' && text[pos] != '"'))
                return false;
            out.append(text[pos++]);
        } else {
            out.append(c);
        }
    }
    return false;
}

QByteArray quoted(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size() + 2);
    out.append('"');
    for (char c : text) {
        if (c == '\\' || c == '"')
            out.append('\\');
        out.append(c);
    }
    out.append('"');
    return out;
}

// A REG_SZ that fits between quotes on one line: one terminating zero and no line break.
bool isOneLineText(const QByteArray &data)
{
    return !data.isEmpty() && data.endsWith('\0') && data.indexOf('\0') == data.size() - 1
        && !data.contains('\r') && !data.contains('\n');
}

bool encodesExactly(const QString &text)
{
    return ansiToString(stringToAnsi(text)) == text;
}

struct Line
{
    QByteArrayView text;
    QByteArrayView eol; // "\r\n", "\n"; for the last line also "\r" or "" (none)
};

// The line at `pos`, which moves past its ending. Only "\n" ends a line; a last line may end
// in a bare "\r" too.
Line nextLine(QByteArrayView bytes, qsizetype &pos)
{
    const qsizetype start = pos;
    const qsizetype end = bytes.indexOf('\n', pos);
    if (end < 0) {
        pos = bytes.size();
        const qsizetype cr = pos > start && bytes[pos - 1] == '\r' ? 1 : 0;
        return {bytes.sliced(start, pos - start - cr), bytes.sliced(pos - cr)};
    }
    pos = end + 1;
    const qsizetype cr = end > start && bytes[end - 1] == '\r' ? 1 : 0;
    return {bytes.sliced(start, end - start - cr), bytes.sliced(end - cr, 1 + cr)};
}

// A value whose first line is `text`, trimmed on the left; the lines a hex list continues on
// are taken from `bytes` at `pos`, counted in `lineNo`. Null, or why the value is malformed.
const char *readValue(QByteArrayView text, QByteArrayView bytes, qsizetype &pos, qsizetype &lineNo,
                      RegValue &value)
{
    qsizetype at = 1;
    if (text[0] == '"') {
        QByteArray name;
        at = 0;
        if (!readQuoted(text, at, name))
            return "malformed value name";
        value.name = ansiToString(name);
    }
    QByteArrayView rest = trimLeft(text.sliced(at));
    if (rest.isEmpty() || rest[0] != '=')
        return "value without '='";
    rest = trimLeft(rest.sliced(1));
    if (!rest.isEmpty() && rest[0] == '"') {
        QByteArray data;
        at = 0;
        if (!readQuoted(rest, at, data) || !trimLeft(rest.sliced(at)).isEmpty())
            return "malformed text value";
        value.type = REG_SZ;
        value.data = data.append('\0');
        return nullptr;
    }
    if (startsWithNoCase(rest, "dword:")) {
        rest = rest.sliced(6);
        quint32 number = 0;
        const qsizetype digits = readHexNumber(rest, 8, number);
        if (digits == 0 || !trimLeft(rest.sliced(digits)).isEmpty())
            return "malformed dword value";
        value.type = REG_DWORD;
        for (int i = 0; i < 4; ++i)
            value.data.append(char(number >> (8 * i)));
        return nullptr;
    }
    if (!startsWithNoCase(rest, "hex"))
        return "unknown value form";
    rest = rest.sliced(3);
    value.type = REG_BINARY;
    if (!rest.isEmpty() && rest[0] == '(') {
        const qsizetype digits = readHexNumber(rest.sliced(1), 8, value.type);
        if (digits == 0 || rest.size() < digits + 2 || rest[digits + 1] != ')')
            return "malformed hex type";
        rest = rest.sliced(digits + 2);
    }
    if (rest.isEmpty() || rest[0] != ':')
        return "malformed hex value";
    rest = rest.sliced(1);
    // Bytes "1f,00,...", continued on the next line after a trailing backslash.
    bool byteDue = false;
    bool first = true;
    for (;;) {
        rest = trimLeft(rest);
        if (rest.isEmpty())
            return byteDue ? "hex list ends in ','" : nullptr;
        const bool continued = rest[0] == '\\' && trimLeft(rest.sliced(1)).isEmpty();
        if (continued && (byteDue || first)) {
            ++lineNo;
            if (pos >= bytes.size())
                return "hex list continued past the end";
            rest = nextLine(bytes, pos).text;
            continue;
        }
        quint32 byte = 0;
        const qsizetype digits = readHexNumber(rest, 2, byte);
        if (digits == 0)
            return "malformed hex byte";
        value.data.append(char(byte));
        rest = trimLeft(rest.sliced(digits));
        first = false;
        byteDue = false;
        if (rest.isEmpty())
            return nullptr;
        if (rest[0] != ',')
            return "malformed hex list";
        rest = rest.sliced(1);
        byteDue = true;
    }
}

// The value of a parsed value item.
RegValue decodeValue(QByteArrayView text)
{
    qsizetype pos = 0;
    qsizetype lineNo = 0;
    RegValue value;
    readValue(trimLeft(nextLine(text, pos).text), text, pos, lineNo, value);
    return value;
}

bool endsInBlankLine(QByteArrayView text)
{
    qsizetype i = text.size();
    if (i > 0 && text[i - 1] == '\n')
        --i;
    if (i > 0 && text[i - 1] == '\r')
        --i;
    while (i > 0 && isSpace(text[i - 1]))
        --i;
    return i == 0 || text[i - 1] == '\n';
}

// Where the blank lines that end a run of blank lines and comments begin: 0 when it is all
// blank, its size when its last line is a comment. Such a run has no carriage return but in
// line endings, and no line of only spaces but a blank one.
qsizetype trailingBlankLines(QByteArrayView text)
{
    qsizetype i = text.size();
    while (i > 0 && (isSpace(text[i - 1]) || text[i - 1] == '\r' || text[i - 1] == '\n'))
        --i;
    if (i == 0)
        return 0;
    const qsizetype end = text.indexOf('\n', i);
    return end < 0 ? text.size() : end + 1;
}

} // namespace

RegistryHive::RegistryHive(const QString &rootName) : m_root(rootName)
{
    m_items.append({Kind::Header, "REGEDIT4" + m_eol, {}});
    m_items.append({Kind::Filler, m_eol, {}});
}

std::optional<RegistryHive> RegistryHive::parse(QByteArrayView bytes, const QString &rootName,
                                                QString *error)
{
    qsizetype lineNo = 0;
    auto fail = [&](const char *why) -> std::optional<RegistryHive> {
        if (error)
            *error = QStringLiteral("line %1: %2").arg(lineNo + 1).arg(QLatin1String(why));
        return std::nullopt;
    };

    qsizetype pos = 0;
    const Line first = nextLine(bytes, pos);
    if (bytes.isEmpty() || trimRight(first.text) != "REGEDIT4")
        return fail("not a REGEDIT4 file");

    RegistryHive hive(rootName);
    hive.m_items.clear();
    if (first.eol == "\r\n" || first.eol == "\n")
        hive.m_eol = first.eol.toByteArray();

    // Each item is a run of whole lines, cut out of the bytes when the next one starts.
    Kind run = Kind::Header;
    qsizetype runStart = 0;
    QString runName;
    auto startRun = [&](Kind kind, qsizetype at) {
        hive.m_items.append({run, bytes.sliced(runStart, at - runStart).toByteArray(), runName});
        run = kind;
        runStart = at;
        runName.clear();
    };

    QSet<QString> keys;
    QSet<QString> names; // of the current section
    bool inSection = false;
    bool ownSection = false;
    for (lineNo = 1; pos < bytes.size(); ++lineNo) {
        const qsizetype lineStart = pos;
        const QByteArrayView text = trimLeft(nextLine(bytes, pos).text);
        if (text.isEmpty() || text[0] == ';') {
            if (run != Kind::Filler && run != Kind::Foreign)
                startRun(Kind::Filler, lineStart);
        } else if (text[0] == '[') {
            const QByteArrayView line = trimRight(text);
            if (line.size() < 2 || line.back() != ']')
                return fail("key line without ']'");
            const QString name = ansiToString(line.sliced(1, line.size() - 2));
            if (name.startsWith(QLatin1Char('-')))
                return fail("key deletion in a hive");
            const qsizetype slash = name.indexOf(QLatin1Char('\\'));
            const QString root = slash < 0 ? name : name.left(slash);
            inSection = true;
            names.clear();
            ownSection = root.compare(rootName, Qt::CaseInsensitive) == 0;
            startRun(ownSection ? Kind::Key : Kind::Foreign, lineStart); // foreign: never looked at
            if (ownSection) {
                runName = slash < 0 ? QString() : name.mid(slash + 1);
                if (slash >= 0 && (runName.isEmpty() || !isValidKeyPath(runName)))
                    return fail("malformed key name");
                const QString folded = runName.toCaseFolded();
                if (keys.contains(folded))
                    return fail("key named twice");
                keys.insert(folded);
            }
        } else if (text[0] == '"' || text[0] == '@') {
            if (!inSection)
                return fail("value outside a key");
            RegValue value;
            if (const char *why = readValue(text, bytes, pos, lineNo, value))
                return fail(why);
            if (ownSection) {
                const QString folded = value.name.toCaseFolded();
                if (names.contains(folded))
                    return fail("value named twice in one key");
                names.insert(folded);
                startRun(Kind::Value, lineStart);
                runName = value.name;
            }
        } else {
            return fail("not a key, value or comment");
        }
    }
    startRun(Kind::Header, bytes.size()); // the last run; the kind is not used
    return hive;
}

QByteArray RegistryHive::toBytes() const
{
    qsizetype size = 0;
    for (const Item &item : m_items)
        size += item.text.size();
    QByteArray out;
    out.reserve(size);
    for (const Item &item : m_items)
        out += item.text;
    return out;
}

bool RegistryHive::isValidKeyPath(const QString &path)
{
    if (path.isEmpty())
        return true;
    if (!isValidValueName(path))
        return false; // the same characters a value name may not have
    const QStringList parts = path.split(QLatin1Char('\\'));
    return std::none_of(parts.begin(), parts.end(), [](const QString &p) { return p.isEmpty(); });
}

bool RegistryHive::isValidValueName(const QString &name)
{
    return !name.contains(QLatin1Char('\r')) && !name.contains(QLatin1Char('\n'))
        && encodesExactly(name);
}

bool RegistryHive::KeyExists(const QString &path) const
{
    if (path.isEmpty())
        return true;
    const QString below = path + QLatin1Char('\\');
    return std::any_of(m_items.begin(), m_items.end(), [&](const Item &item) {
        return item.kind == Kind::Key
            && (item.name.compare(path, Qt::CaseInsensitive) == 0
                || item.name.startsWith(below, Qt::CaseInsensitive));
    });
}

QStringList RegistryHive::keyPaths() const
{
    QStringList paths;
    for (const Item &item : m_items) {
        if (item.kind == Kind::Key)
            paths.append(item.name);
    }
    return paths;
}

qsizetype RegistryHive::findKey(const QString &path) const
{
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        if (m_items[i].kind == Kind::Key && m_items[i].name.compare(path, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

qsizetype RegistryHive::sectionEnd(qsizetype keyIndex) const
{
    qsizetype i = keyIndex + 1;
    while (i < m_items.size() && m_items[i].kind != Kind::Key && m_items[i].kind != Kind::Foreign)
        ++i;
    return i;
}

qsizetype RegistryHive::findValue(qsizetype keyIndex, const QString &name) const
{
    const qsizetype end = sectionEnd(keyIndex);
    for (qsizetype i = keyIndex + 1; i < end; ++i) {
        if (m_items[i].kind == Kind::Value
            && m_items[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

bool RegistryHive::CreateKey(const QString &path)
{
    if (!isValidKeyPath(path))
        return false;
    if (KeyExists(path))
        return true;
    // Like regedit's export, every level gets a key line of its own.
    qsizetype slash = -1;
    do {
        slash = path.indexOf(QLatin1Char('\\'), slash + 1);
        const QString level = slash < 0 ? path : path.left(slash);
        if (!KeyExists(level))
            appendKey(level);
    } while (slash >= 0);
    return true;
}

void RegistryHive::appendKey(const QString &path)
{
    endLastLine(m_items.last());
    if (!endsInBlankLine(m_items.last().text))
        m_items.append({Kind::Filler, m_eol, {}});
    m_items.append({Kind::Key, keyLine(path) + m_eol, path});
    m_items.append({Kind::Filler, m_eol, {}});
}

QList<RegValue> RegistryHive::values(const QString &path) const
{
    QList<RegValue> values;
    const qsizetype key = findKey(path);
    if (key < 0)
        return values;
    const qsizetype end = sectionEnd(key);
    for (qsizetype i = key + 1; i < end; ++i) {
        if (m_items[i].kind == Kind::Value)
            values.append(decodeValue(m_items[i].text));
    }
    return values;
}

std::optional<RegValue> RegistryHive::value(const QString &path, const QString &name) const
{
    const qsizetype key = findKey(path);
    const qsizetype index = key < 0 ? -1 : findValue(key, name);
    if (index < 0)
        return std::nullopt;
    return decodeValue(m_items[index].text);
}

bool RegistryHive::setValue(const QString &path, const RegValue &value)
{
    if (!isValidValueName(value.name) || !CreateKey(path))
        return false;
    qsizetype key = findKey(path);
    if (key < 0) { // the key existed only through keys below it
        appendKey(path);
        key = findKey(path);
    }

    const qsizetype index = findValue(key, value.name);
    if (index >= 0) {
        Item &item = m_items[index];
        RegValue replaced = value;
        replaced.name = item.name; // the spelling it was first written with
        // A file that ended without a line break still does.
        const bool ended = item.text.endsWith('\n') || item.text.endsWith('\r');
        item.text = valueLine(replaced) + (ended ? m_eol : QByteArray());
        return true;
    }

    // After the key's last value or comment, before the blank lines that close its section.
    qsizetype at = sectionEnd(key);
    while (at - 1 > key && m_items[at - 1].kind == Kind::Filler) {
        const qsizetype blank = trailingBlankLines(m_items[at - 1].text);
        if (blank == 0) {
            --at;
            continue;
        }
        if (blank < m_items[at - 1].text.size()) {
            Item tail{Kind::Filler, m_items[at - 1].text.sliced(blank), {}};
            m_items[at - 1].text.truncate(blank);
            m_items.insert(at, std::move(tail));
        }
        break;
    }
    endLastLine(m_items[at - 1]);
    m_items.insert(at, {Kind::Value, valueLine(value) + m_eol, value.name});
    return true;
}

void RegistryHive::endLastLine(Item &item) const
{
    // A bare "\r" ends only a last line: with a line after it, it would be part of that line.
    if (item.text.endsWith('\n'))
        return;
    if (item.text.endsWith('\r'))
        item.text.chop(1);
    item.text += m_eol;
}

QByteArray RegistryHive::keyLine(const QString &path) const
{
    QString name = m_root;
    if (!path.isEmpty())
        name += QLatin1Char('\\') + path;
    return '[' + stringToAnsi(name) + ']';
}

QByteArray RegistryHive::valueLine(const RegValue &value) const
{
    QByteArray line = value.name.isEmpty() ? QByteArray("@") : quoted(stringToAnsi(value.name));
    line += '=';
    if (value.type == REG_SZ && isOneLineText(value.data)) {
        line += quoted(QByteArrayView(value.data).chopped(1));
    } else if (value.type == REG_DWORD && value.data.size() == 4) {
        quint32 number = 0;
        for (int i = 3; i >= 0; --i)
            number = (number << 8) | quint8(value.data[i]);
        line += "dword:" + QByteArray::number(number, 16).rightJustified(8, '0');
    } else {
        line += value.type == REG_BINARY ? QByteArray("hex:")
                                         : "hex(" + QByteArray::number(value.type, 16) + "):";
        line += value.data.toHex(',');
    }
    return line;
}
