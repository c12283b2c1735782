#pragma once

#include "storage/sql_dialect.h"

#include <QStringList>
#include <vector>

// Migration N (1-based) brings the schema from version N-1 to N, in the given dialect.
// Append only; write each statement once, with the dialect's types where they differ.
const std::vector<QStringList>& schemaMigrations(const SqlDialect& dialect);
