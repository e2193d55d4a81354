/*
 * Drives one setup run from the confirmation box to the exit status. The work is split into two
 * tables of callables, Stages and SetupUi, so run_setup_with holds only the order of calls while
 * the production_ functions bind the real fetching, checking, staging and windows. Results pass
 * from stage to stage through a RunState, which later stages borrow by reference. A stage's
 * failure comes back as a SetupError and becomes exit status 1 with the text of the failure box.
 * The progress thread runs beside the stages and shares only the done flag with them.
 */
#include "app/run_setup.h"

#include <new>

#include "errors/internal_fault.h"
#include "product/build_settings.h"
#include "release/fetch.h"
#include "signature/signature_check.h"
#include "ui/dialogs.h"
#include "verify/blake2b.h"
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
  std::optional<std::string> signature_file;
  std::optional<StagedInstaller> staged;

  // Called explicitly instead of left to the destructors, so that all this is gone before the done
  // flag is set. Resetting an empty optional does nothing, so it also fits a run that stopped at
  // an early stage.
  void release() {
    staged.reset();
    signature_file.reset();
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

  // Staging comes after this block because it may give the body's memory back while writing; both
  // checks need the bytes whole.
  if (stages.verify_signature) {
    auto signature = stages.fetch_signature_file(*state.client, state.urls->signature);
    if (!signature) return std::move(signature.error());
    state.signature_file = std::move(*signature);
    if (auto held = stages.verify_signature(*state.installer, *state.signature_file); !held) {
      return std::move(held.error());
    }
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

  // The order matters: resources go first, then the flag tells the progress thread to finish, and
  // join waits for it. Joining before the flag is set could wait forever, and an error box shown
  // before the join could appear beside the progress window.
  state.release();
  flag->set();
  progress.join();

  RunOutcome outcome;
  if (failure) {
    outcome.exit_status = 1;
    // A failure text "failed to write whole buffer" gives the template's line, a blank line, then
    // that text.
    outcome.failure_text = std::string(FAILURE_TEMPLATE) + failure->text;
    ui.show_error_box(*outcome.failure_text);
  }
  return outcome;
}

namespace {

// The body's BLAKE2b-512, as body_digest the SHA-256.
Blake2b512Digest body_blake2b(const ByteBuffer& installer) {
  if (auto kept = installer.blake2b512()) return *kept;
  return blake2b512(installer.bytes());
}

// The key the program was built with; the build checked its form.
std::optional<PublisherKey> compiled_publisher_key() {
  if (PUBLISHER_KEY_BASE64.empty()) return std::nullopt;
  auto key = parse_public_key_line(PUBLISHER_KEY_BASE64);
  // Ends the process instead of returning nullopt, which would silently drop the signature stages.
  if (!key) internal_fault("the compiled-in publisher key is malformed");
  return key;
}

}  // namespace

Stages production_stages() { return production_stages_with(compiled_publisher_key()); }

Stages production_stages_with(const std::optional<PublisherKey>& publisher_key) {
  Stages stages;
  stages.build_http_client = [] { return build_http_client(); };
  stages.release_urls = [] { return release_urls(); };
  // The second digest is requested only with a key, since only verify_signature reads it.
  const InstallerDigests digests{.blake2b512 = publisher_key.has_value()};
  stages.fetch_installer = [digests](HttpClient& client, const std::string& url) {
    return fetch_installer(client, url, digests);
  };
  stages.fetch_checksum_text = [](HttpClient& client, const std::string& url) {
    return fetch_checksum_text(client, url);
  };
  stages.verify_installer = [](const ByteBuffer& installer, const std::string& text) {
    // Passed as a callable, so a missing digest is computed only if the check asks for it.
    return verify_installer_digest(text, [&installer] { return body_digest(installer); });
  };
  if (publisher_key) {
    stages.fetch_signature_file = [](HttpClient& client, const std::string& url) {
      return fetch_signature_file(client, url);
    };
    // The key is copied into the closure: production_stages passes a temporary that is gone before
    // the stage runs.
    stages.verify_signature = [key = *publisher_key](const ByteBuffer& installer,
                                                     const std::string& file) {
      return verify_installer_signature(key, file, installer.bytes(),
                                        [&installer] { return body_blake2b(installer); });
    };
  }
  stages.stage_installer = [](ByteBuffer& installer) {
    // The staged file is proven to hold the body's bytes, whose digest was
    // verified; each part of the body is given back once it is in the file.
    StagingOptions options;
    // The count runs from the start of the body, not from the last write: two writes of 4096 bytes
    // report 4096, then 8192.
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

// The handler is installed before the stages and windows are built, as building them may allocate.
// It must not return, because operator new would then try again. After success control goes back
// to the entry point, which returns 0.
void run_setup() {
  // Memory running out anywhere in the run is an internal fault.
  std::set_new_handler([] { internal_fault("memory allocation failed"); });
  RunOutcome outcome = run_setup_with(production_stages(), production_ui());
  if (outcome.exit_status != 0) end_process(outcome.exit_status);
}

}  // namespace quorrel
