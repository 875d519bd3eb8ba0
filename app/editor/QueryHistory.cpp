#include "editor/QueryHistory.h"

QueryHistory::QueryHistory(const QString& filePath, QObject* parent) : QObject(parent), filePath_(filePath) {}
