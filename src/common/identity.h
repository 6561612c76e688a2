// The application's fixed identity and the asset origin the shell serves its pages under.
#pragma once
#include <string_view>

#include "version.h"  // kVersion, from the project version

namespace veltra {

inline constexpr std::string_view kProductName = "Veltra";
inline constexpr std::string_view kAppId = "com.veltra";

// Pages are served as veltra://app/<path>; the service admits this origin across origins.
inline constexpr std::string_view kAssetScheme = "veltra";
inline constexpr std::string_view kAssetOrigin = "veltra://app";

// Folder under the local application-data folder that holds the web folder and its markers.
inline constexpr std::string_view kDataRootName = "NuvraTiCi";

}  // namespace veltra
