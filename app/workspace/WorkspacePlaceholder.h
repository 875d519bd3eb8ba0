#pragma once

#include "connections/ConnectionConfig.h"

#include <QMainWindow>

// The window a connection opens in until the workspace itself is built: titled with the
// connection's name, saying that the workspace is not there yet.
class WorkspacePlaceholder : public QMainWindow {
    Q_OBJECT
public:
    explicit WorkspacePlaceholder(const ConnectionConfig& config, QWidget* parent = nullptr);
};
