#pragma once
// The spine of a run: confirmation, the stages in their fixed order (seven,
// and two more with a publisher key), and the end of run that success and
// failure share.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "errors/setup_error.h"
#include "handoff/handoff.h"
#include "memory/byte_buffer.h"
#include "net/http_client.h"
#include "release/release.h"
#include "signature/minisign.h"
#include "ui/done_flag.h"

namespace quorrel {

inline constexpr std::string_view FAILURE_TEMPLATE = "Couldn't download Quorrel Client:\n\n";

// The stages, called in this order, each at most once. Tests replace them.
struct Stages {
  std::function<std::expected<std::unique_ptr<HttpClient>, SetupError>()> build_http_client;
  std::function<ReleaseUrls()> release_urls;
  std::function<std::expected<ByteBuffer, SetupError>(HttpClient&, const std::string&)>
      fetch_installer;
  std::function<std::expected<std::string, SetupError>(HttpClient&, const std::string&)>
      fetch_checksum_text;
  std::function<std::expected<void, SetupError>(const ByteBuffer&, const std::string&)>
      verify_installer;
  // Only with a publisher key (both set or both empty): the signature file,
  // fetched after the checksum held, and its check; then staging.
  std::function<std::expected<std::string, SetupError>(HttpClient&, const std::string&)>
      fetch_signature_file;
  std::function<std::expected<void, SetupError>(const ByteBuffer&, const std::string&)>
      verify_signature;
  // May give the installer's memory back as it is written.
  std::function<std::expected<StagedInstaller, SetupError>(ByteBuffer&)> stage_installer;
  std::function<std::expected<void, SetupError>(StagedInstaller&)> launch_installer;
};

// The windows of a run. `progress` is the body of the progress thread and
// owns the reference it is given.
struct SetupUi {
  std::function<void()> show_confirmation_box;
  std::function<void(DoneFlagRef)> progress;
  std::function<void(std::string_view)> show_error_box;
};

// The real stages and windows. Without a key there are no signature stages;
// production_stages uses the key the program was built with, if any.
Stages production_stages_with(const std::optional<PublisherKey>& publisher_key);
Stages production_stages();
SetupUi production_ui();

// What a run ended with: status 0, or status 1 and the failure box's text.
struct RunOutcome {
  int exit_status = 0;
  std::optional<std::string> failure_text;
};

// The whole run up to the moment the process would end: after a failure the
// failure box has been shown and dismissed.
RunOutcome run_setup_with(const Stages& stages, const SetupUi& ui);

// The product's run: returns after success; after a failure ends the process
// with status 1 once the failure box is dismissed.
void run_setup();

// Ends the process at once with `status`.
[[noreturn]] void end_process(int status);

}  // namespace quorrel
