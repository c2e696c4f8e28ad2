#include "SavedEnvironment.h"

#include <algorithm>
#include <utility>

void SavedEnvironment::set(const QByteArray &name, const QByteArray &value)
{
    save(name);
    qputenv(name.constData(), value);
}

void SavedEnvironment::unset(const QByteArray &name)
{
    save(name);
    qunsetenv(name.constData());
}

void SavedEnvironment::restore()
{
    for (const Saved &s : std::as_const(m_saved)) {
        if (s.value)
            qputenv(s.name.constData(), *s.value);
        else
            qunsetenv(s.name.constData());
    }
    m_saved.clear();
}

void SavedEnvironment::save(const QByteArray &name)
{
    const bool known = std::any_of(m_saved.cbegin(), m_saved.cend(),
                                   [&](const Saved &s) { return s.name == name; });
    if (known)
        return;
    std::optional<QByteArray> value;
    if (qEnvironmentVariableIsSet(name.constData()))
        value = qgetenv(name.constData());
    m_saved.append({name, value});
}
