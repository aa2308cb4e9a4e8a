#pragma once

#include <string>

#include "app/app.h"
#include "app/flags.h"
#include "json/json_value.h"
#include "util/result.h"

namespace brelvix::app {

// The parsed words of `report upload`.
struct ReportUploadOptions {
  std::string product;
  std::string path;  // the one word left after the flags
};

inline constexpr auto kReportUploadFlags =
    cli::flagTable<ReportUploadOptions>({kProductFlag<ReportUploadOptions>});

// Parses the words of `report upload`. Fails with the usage message unless exactly one word is
// left after the flags; flag errors come back unchanged.
Result<ReportUploadOptions> parseReportUploadOptions(const Words& words);

// Reads the whole report file and decodes it as a free-form JSON object (null passes). Fails with
// the system's error naming the path ("open PATH: no such file or directory"), or with "invalid
// license report JSON: " and the reader's error for any other JSON value or for no JSON at all.
Result<json::JsonValue> readLicenseReport(const std::string& path);

}  // namespace brelvix::app
