#pragma once
// The new-user scan: every entry of index 1 once, in ascending key order; every user who joined
// on or after the cutoff day goes to the work file and the console.

#include <cstdint>

#include "isam/isam.h"
#include "newcomer/work_file.h"
#include "screen/console.h"
#include "util/dates.h"

namespace joinbul3::driver {

// Returns NewcomerCount: the number of entries appended to the work file.
std::int32_t ScanNewcomers(isam::Isam& database, isam::IsamFileSet* users, DayNumber cutoff_day,
                           newcomer::WorkFileWriter& work_file, screen::Console& console);

}  // namespace joinbul3::driver
