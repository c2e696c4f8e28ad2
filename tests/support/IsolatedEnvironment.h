#pragma once

// What the program finds in the environment, made the test's own: while an IsolatedEnvironment
// lives, XDG_CONFIG_HOME names a fresh temporary folder, and QUELMARO_COM1 .. QUELMARO_COM96 and
// QUELMARO_REGISTRY_DIR are unset, so neither the user's ports file, mappings and stored
// settings nor an earlier test's reach it. Everything is put back on destruction.
//
// Each test executable runs inside one (see IsolatedTestRun). A test function that changes
// these variables itself holds one of its own, from init() to cleanup(), so that nothing
// reaches the next function; instances nest.

#include "SavedEnvironment.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <optional>

class IsolatedEnvironment
{
public:
    IsolatedEnvironment();
    IsolatedEnvironment(const IsolatedEnvironment &) = delete;
    IsolatedEnvironment &operator=(const IsolatedEnvironment &) = delete;

    // False when the folder could not be made; the test fails on that.
    bool isValid() const { return m_folder.isValid(); }
    QString errorString() const { return m_folder.errorString(); }
    // The folder XDG_CONFIG_HOME names; a test may keep its own files there too.
    QString folder() const { return m_folder.path(); }
    QString filePath(const QString &name) const { return m_folder.filePath(name); }
    // A file of the program's own configuration folder ($XDG_CONFIG_HOME/quelmaro), such as
    // "ports"; the folder is made when missing.
    bool writeConfigFile(const QString &name, const QByteArray &bytes) const;

private:
    QTemporaryDir m_folder;
    SavedEnvironment m_saved; // after m_folder: restored before the folder goes
};

// The environment of a whole test executable, made by its main before the test object. A child
// run (StartChild in TempHive.h) keeps its parent's, which is isolated already.
class IsolatedTestRun
{
public:
    IsolatedTestRun();
    // False, with a message on standard error, when the environment could not be made.
    bool isReady() const;

private:
    std::optional<IsolatedEnvironment> m_environment;
};
