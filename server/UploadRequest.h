// The block request on the server: its fields, its body and how it ended.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "BlockStore.h"
#include "FormReader.h"
#include "Refusal.h"

// How one block request ended: the HTTP status, the reply text and what the log says of it; and
// when its block was the file's last, the completion that is to run once the reply is on its way.
struct TUploadOutcome {
  int Status = 200;
  std::string Reply;
  std::string LogText;
  std::unique_ptr<TFileCompletion> Completion;
  std::optional<TRefusalReason> Refused;  // the refusal's reason, for a refused block
};

// One block request's form, fed part by part as the form reader hands the pieces over.
//
// The fields "Command" ("Upload"), "Size", "Position", "Block" (decimal digits) and the text field
// "FileData" (filename="PATH", the client's whole path, which gives the name under the root) come
// before the file part "FileData". The file part's
// content is the block followed by CR LF (the form puts a line end before the closing
// delimiter); a content of exactly "Block" bytes is taken too. Its bytes go to the store as they
// arrive, which writes them once the request has ended whole. The first refusal settles the
// outcome; later pieces are dropped.
class TUploadRequest : public TFormSink {
 public:
  explicit TUploadRequest(TBlockStore& store);
  ~TUploadRequest() override;
  TUploadRequest(const TUploadRequest&) = delete;
  TUploadRequest& operator=(const TUploadRequest&) = delete;

  void StartPart(const TFormPart& part) override;
  void TakeBytes(std::string_view bytes) override;
  void EndPart() override;
  // The form could not be read: the request is refused with `reason`.
  void Refuse(std::string reason);
  // The whole body has arrived, its form `closed` or not: finishes the block and settles the
  // outcome.
  TUploadOutcome Finish(bool closed);
  // What the block request said, for the log; empty name when it got no further than the fields.
  const TBlockHeader& Header() const { return Block; }

 private:
  void TakeFieldPiece(std::string_view data);
  void TakeFilePiece(std::string_view data);
  void StartFile();
  void EndField();
  void Fail(std::string reason, TRefusalReason about = TRefusalReason::Form);
  // Drops the block's write, its bytes left unstored.
  void AbandonWrite();
  // Runs `step`; a refusal or a storage failure it throws settles the outcome. False then.
  template <typename TStep>
  bool Attempt(TStep step);

  TBlockStore& Store;
  TBlockHeader Block;
  std::optional<std::string> Command;
  std::optional<std::int64_t> Size;
  std::optional<std::int64_t> Position;
  std::optional<std::int64_t> Length;
  std::optional<std::string> Path;

  std::string PartName;
  bool PartIsFile = false;
  std::string FieldValue;
  bool FileSeen = false;
  std::unique_ptr<TBlockWrite> Write;
  std::int64_t Written = 0;
  std::string Tail;  // file part bytes past "Block": the form's CR LF

  // How the request was settled before its end, if it was: the first refusal or storage failure.
  struct TRefused {
    std::string Text;
    TRefusalReason Reason;
  };
  struct TStoreFailed {
    std::string Text;
    TStorageCause Cause;
  };
  std::variant<std::monostate, TRefused, TStoreFailed> Settled;
  bool IsSettled() const { return !std::holds_alternative<std::monostate>(Settled); }
};

// `text` as a non-negative decimal number of at most 18 digits, or nullopt.
std::optional<std::int64_t> ReadDecimal(std::string_view text);
