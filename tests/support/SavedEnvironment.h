#pragma once

// Environment variables put back as they were: each is saved before this object first changes
// it, and on destruction gets its old value again, or is unset when it had none.

#include <QByteArray>
#include <QList>

#include <optional>

class SavedEnvironment
{
public:
    SavedEnvironment() = default;
    ~SavedEnvironment() { restore(); }
    SavedEnvironment(const SavedEnvironment &) = delete;
    SavedEnvironment &operator=(const SavedEnvironment &) = delete;

    void set(const QByteArray &name, const QByteArray &value);
    void unset(const QByteArray &name);
    // Puts everything back now; later changes are saved afresh.
    void restore();

private:
    struct Saved
    {
        QByteArray name;
        std::optional<QByteArray> value;
    };

    void save(const QByteArray &name);

    QList<Saved> m_saved;
};
