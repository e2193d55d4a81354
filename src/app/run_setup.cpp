#include "app/run_setup.h"

#include <new>

#include "errors/internal_fault.h"
#include "release/fetch.h"
#include "ui/dialogs.h"
#include "verify/verify.h"

namespace quorrel {
namespace {

// What the stages produced, owned by the run and released in the end of run,
// the client last.
struct RunState {
  std::unique_ptr<HttpClient> client;
  std::optional<ReleaseUrls> urls;
  std::optional<ByteBuffer> installer;
  std::optional<std::string> checksum_text;
  std::optional<StagedInstaller> staged;

  void release() {
    staged.reset();
    checksum_text.reset();
    installer.reset();
    urls.reset();
    client.reset();  // joins the client's worker
  }
};

// Stages 1 to 7; the first failure ends the sequence.
std::optional<SetupError> run_stages(const Stages& stages, RunState& state) {
  auto client = stages.build_http_client();
  if (!client) return std::move(client.error());
  state.client = std::move(*client);

  state.urls = stages.release_urls();

  auto installer = stages.fetch_installer(*state.client, state.urls->installer);
  if (!installer) return std::move(installer.error());
  state.installer = std::move(*installer);

  auto checksum = stages.fetch_checksum_text(*state.client, state.urls->checksum);
  if (!checksum) return std::move(checksum.error());
  state.checksum_text = std::move(*checksum);

  if (auto verified = stages.verify_installer(*state.installer, *state.checksum_text); !verified) {
    return std::move(verified.error());
  }

  auto staged = stages.stage_installer(*state.installer);
  if (!staged) return std::move(staged.error());
  state.staged = std::move(*staged);

  if (auto launched = stages.launch_installer(*state.staged); !launched) {
    return std::move(launched.error());
  }
  return std::nullopt;
}

// The body's SHA-256: the one kept while it arrived, or one pass over it
// now.
std::string body_digest(const ByteBuffer& installer) {
  if (auto kept = installer.sha256_hex()) return std::move(*kept);
  return sha256_hex(installer.bytes());
}

}  // namespace

RunOutcome run_setup_with(const Stages& stages, const SetupUi& ui) {
  ui.show_confirmation_box();

  DoneFlagRef flag = create_done_flag();
  ProgressThread progress = ProgressThread::start(flag, ui.progress);

  RunState state;
  std::optional<SetupError> failure = run_stages(stages, state);

  state.release();
  flag->set();
  progress.join();

  RunOutcome outcome;
  if (failure) {
    outcome.exit_status = 1;
    outcome.failure_text = std::string(FAILURE_TEMPLATE) + failure->text;
    ui.show_error_box(*outcome.failure_text);
  }
  return outcome;
}

Stages production_stages() {
  Stages stages;
  stages.build_http_client = [] { return build_http_client(); };
  stages.release_urls = [] { return release_urls(); };
  stages.fetch_installer = [](HttpClient& client, const std::string& url) {
    return fetch_installer(client, url);
  };
  stages.fetch_checksum_text = [](HttpClient& client, const std::string& url) {
    return fetch_checksum_text(client, url);
  };
  stages.verify_installer = [](const ByteBuffer& installer, const std::string& text) {
    return verify_installer_digest(text, [&installer] { return body_digest(installer); });
  };
  stages.stage_installer = [](ByteBuffer& installer) {
    // The staged file is proven to hold the body's bytes, whose digest was
    // verified; each part of the body is given back once it is in the file.
    StagingOptions options;
    options.written = [&installer](std::size_t written) { installer.release_front(written); };
    return stage_installer(installer.bytes(), options);
  };
  stages.launch_installer = [](StagedInstaller& staged) { return launch_installer(staged); };
  return stages;
}

SetupUi production_ui() {
  SetupUi ui;
  ui.show_confirmation_box = [] { show_confirmation_box(); };
  ui.progress = [](DoneFlagRef flag) { show_progress_dialog(std::move(flag)); };
  ui.show_error_box = [](std::string_view text) { show_error_box(text); };
  return ui;
}

void run_setup() {
  // Memory running out anywhere in the run is an internal fault.
  std::set_new_handler([] { internal_fault("memory allocation failed"); });
  RunOutcome outcome = run_setup_with(production_stages(), production_ui());
  if (outcome.exit_status != 0) end_process(outcome.exit_status);
}

}  // namespace quorrel
