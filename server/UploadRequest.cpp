// The block request on the server: its fields read from the form and its outcome settled.
#include "UploadRequest.h"

#include "BlockProtocol.h"
#include "Refusal.h"
#include "UploadName.h"

namespace {

// Longer values of the fields are no block request's: the numbers have at most 19 digits and the
// text field "FileData" holds a path.
constexpr std::size_t LongestField = 8192;

}  // namespace

std::optional<std::int64_t> ReadDecimal(std::string_view text) {
  // Eighteen digits stay below 10^18, well within 64 bits, so the sum below needs no overflow
  // check. Leading zeros count towards the 18.
  if (text.empty() || text.size() > 18) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + (c - '0');
  }
  return value;
}

TUploadRequest::TUploadRequest(TBlockStore& store) : Store(store) {}

// Turns the two exceptions a step may throw into the settled outcome; others pass through. Steps
// that can throw them must run in here, or they would escape into the form reader's calls.
template <typename TStep>
bool TUploadRequest::Attempt(TStep step) {
  try {
    step();
    return true;
  } catch (const TRefusal& refusal) {
    Fail(refusal.what(), refusal.Reason);
  } catch (const TStorageFailure& failure) {
    // Only the first cause is kept, but the write is abandoned either way.
    if (!IsSettled()) {
      Settled = TStoreFailed{.Text = failure.what(), .Cause = Store.CauseOf(failure)};
    }
    AbandonWrite();
  }
  return false;
}

TUploadRequest::~TUploadRequest() {
  // Still set only when the request neither finished nor failed, for example when the client went
  // away in the middle of a block.
  if (Write) {
    Write->Abandon();
  }
}

void TUploadRequest::StartPart(const TFormPart& part) {
  PartName = part.Name;
  PartIsFile = part.IsFile;
  // A field may arrive in several pieces that add up here, so each part must start empty.
  FieldValue.clear();
  if (PartIsFile && !IsSettled()) {
    Attempt([&] { StartFile(); });
  }
}

void TUploadRequest::TakeBytes(std::string_view bytes) {
  if (IsSettled()) {
    return;
  }
  Attempt([&] {
    if (PartIsFile) {
      TakeFilePiece(bytes);
    } else {
      TakeFieldPiece(bytes);
    }
  });
}

void TUploadRequest::EndPart() {
  if (!PartIsFile && !IsSettled()) {
    // Runs outside Attempt, so EndField reports its errors through Fail and does not throw.
    EndField();
  }
}

void TUploadRequest::TakeFieldPiece(std::string_view data) {
  // Checked before the piece is added, so the buffered value never grows past LongestField.
  if (FieldValue.size() + data.size() > LongestField) {
    throw TRefusal(TRefusalReason::Form, "the field " + EscapeForLog(PartName) + " is too long");
  }
  FieldValue += data;
}

void TUploadRequest::EndField() {
  using namespace BlockProtocol;
  const auto Number = [&](std::optional<std::int64_t>& slot) {
    // A filled slot means the field came before, even with the same value. Otherwise the condition
    // below stores the number and tests it in one go; an empty value is no number.
    if (slot) {
      Fail("the field " + PartName + " appears twice");
    } else if (!(slot = ReadDecimal(FieldValue))) {
      Fail("the field " + PartName + " is not a decimal number");
    }
  };
  if (PartName == CommandField) {
    if (FieldValue != UploadCommand) {
      Fail("the command is not " + std::string(UploadCommand));
    }
    Command = FieldValue;
  } else if (PartName == SizeField) {
    Number(Size);
  } else if (PartName == PositionField) {
    Number(Position);
  } else if (PartName == BlockField) {
    Number(Length);
  } else if (PartName == FileDataField) {
    // filename="PATH", the whole path between the first quote and the last: the file part's
    // header cannot carry a raw '"' in its file name, this field can.
    constexpr std::string_view Start = "filename=\"";
    if (Path) {
      // The value must be at least 11 bytes, one more than the prefix, so that the closing quote
      // is not the opening one: filename=" alone also starts and ends as asked.
      Fail("the field " + PartName + " appears twice");
    } else if (!FieldValue.starts_with(Start) || FieldValue.size() < Start.size() + 1 ||
               !FieldValue.ends_with('"')) {
      Fail("the field " + PartName + " is not filename=\"PATH\"");
    } else {
      // For filename="a.txt", 16 bytes, this takes 16 - 10 - 1 = 5 bytes from offset 10: a.txt.
      // Quotes inside the path are kept.
      Path = FieldValue.substr(Start.size(), FieldValue.size() - Start.size() - 1);
    }
  }
  // Other fields are not ours.
}

void TUploadRequest::StartFile() {
  using namespace BlockProtocol;
  if (PartName != FileDataField) {
    throw TRefusal(TRefusalReason::Form,
                   "the file part is not named " + std::string(FileDataField));
  }
  if (FileSeen) {
    throw TRefusal(TRefusalReason::Form, "the form holds more than one file part");
  }
  FileSeen = true;
  // All five must be known by now, since the block's place and length are needed before its first
  // byte is taken; the values are dereferenced below without another test.
  for (const auto& [field, value] :
       {std::pair{CommandField, Command.has_value()}, std::pair{SizeField, Size.has_value()},
        std::pair{PositionField, Position.has_value()}, std::pair{BlockField, Length.has_value()},
        std::pair{FileDataField, Path.has_value()}}) {
    if (!value) {
      throw TRefusal(TRefusalReason::Form,
                     "the field " + std::string(field) + " is missing before the file part");
    }
  }
  // The name comes from the text field's path, never from the file part's header, which a raw
  // '"' in the name cuts short.
  Block.Name = UploadNameFromPath(*Path);
  // The header is filled before the store is asked, so a block that BeginBlock turns down is still
  // logged with its name, position and length.
  Block.Path = *Path;
  Block.Size = *Size;
  Block.Position = *Position;
  Block.Length = *Length;
  Write = Store.BeginBlock(Block);
}

void TUploadRequest::TakeFilePiece(std::string_view data) {
  // Splits a piece at the block's end. With Block 10, 8 bytes written and 4 arriving, 2 go to the
  // store and 2 to Tail.
  const std::size_t intoBlock =
      static_cast<std::size_t>(std::min<std::int64_t>(Block.Length - Written, std::ssize(data)));
  if (intoBlock > 0) {
    Write->Write({data.data(), intoBlock});
    Written += static_cast<std::int64_t>(intoBlock);
  }
  Tail += data.substr(intoBlock);
  // Two bytes are room for the CR LF. A third settles the request at once, so Tail does not pile
  // up the rest of an oversized part.
  if (Tail.size() > 2) {
    throw TRefusal(TRefusalReason::Form,
                   "the file part holds more bytes than Block " + std::to_string(Block.Length));
  }
}

void TUploadRequest::Refuse(std::string reason) {
  if (!IsSettled()) {
    Fail(std::move(reason));
  }
}

// Keeps the first outcome if there is one, and drops the write in any case.
void TUploadRequest::Fail(std::string reason, TRefusalReason about) {
  if (!IsSettled()) {
    Settled = TRefused{.Text = std::move(reason), .Reason = about};
  }
  AbandonWrite();
}

void TUploadRequest::AbandonWrite() {
  if (Write) {
    Write->Abandon();
    Write.reset();
  }
}

TUploadOutcome TUploadRequest::Finish(bool closed) {
  if (!IsSettled()) {
    if (!closed) {
      Fail("the form ends before its closing delimiter");
    } else if (!FileSeen) {
      Fail("the form has no file part " + std::string(BlockProtocol::FileDataField));
    } else if (Written != Block.Length || !(Tail.empty() || Tail == "\r\n")) {
      // With Block 5 and 3 bytes received this refuses the block. A lone CR in Tail is refused
      // too: only nothing or a whole CR LF will do.
      Fail("the file part's length differs from Block " + std::to_string(Block.Length));
    } else {
      std::unique_ptr<TFileCompletion> completion;
      if (Attempt([&] { completion = Write->Finish(); })) {
        // The block is finished, so the destructor must not abandon it. When Finish throws
        // instead, Attempt has settled the outcome and the replies below tell it.
        Write.reset();
        return {200, std::string(BlockProtocol::AcceptedCode), "stored", std::move(completion),
                std::nullopt};
      }
    }
  }
  // Storage trouble gets a 5xx status, and 503 where sending the block again can help. The
  // client's reply leaves out the failure's text, which goes to the log.
  if (const auto* failed = std::get_if<TStoreFailed>(&Settled)) {
    switch (failed->Cause) {
      case TStorageCause::OutOfReach:
        return {503, "storage out of reach, send the block again",
                "storage out of reach: " + failed->Text, nullptr, std::nullopt};
      case TStorageCause::Full:
        return {503, "storage full, send the block again once space is freed",
                "storage full: " + failed->Text, nullptr, std::nullopt};
      case TStorageCause::Fault:
        break;
    }
    return {500, "storage failure", "storage failure: " + failed->Text, nullptr, std::nullopt};
  }
  // Each path that gets here has settled the request, so what is left is a refusal. It goes out
  // with status 200, and only the reply's text tells it from an accepted block.
  const TRefused& refused = std::get<TRefused>(Settled);
  return {200, "refused: " + refused.Text, "refused: " + refused.Text, nullptr, refused.Reason};
}
