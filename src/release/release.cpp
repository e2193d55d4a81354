/*
 * Joins the base, a slash and the asset name, then appends each suffix to a copy of that URL; a
 * base should come without a trailing slash.
 */
#include "release/release.h"

#include "product/build_settings.h"

namespace quorrel {

ReleaseUrls release_urls_for(std::string_view base) {
  ReleaseUrls urls;
  urls.installer.reserve(base.size() + 1 + INSTALLER_ASSET_NAME.size());
  urls.installer.append(base).append("/").append(INSTALLER_ASSET_NAME);
  urls.checksum = urls.installer;
  urls.checksum.append(CHECKSUM_SUFFIX);
  urls.signature = urls.installer;
  urls.signature.append(SIGNATURE_SUFFIX);
  return urls;
}

ReleaseUrls release_urls() { return release_urls_for(RELEASE_BASE_URL); }

}  // namespace quorrel
