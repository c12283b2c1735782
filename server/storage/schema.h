#pragma once

#include <QStringList>
#include <vector>

// Migration N (1-based) brings the schema from version N-1 to N. Append only.
const std::vector<QStringList>& schemaMigrations();
