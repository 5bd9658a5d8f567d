#include "window/apply_script.h"

#include <algorithm>

#include "copy/progress.h"
#include "db/statement_text.h"

namespace qb {

std::string scriptFailureText(const std::string& description, const std::string& text, size_t failedStatement) {
  const std::vector<std::string_view> statements = splitStatements(text);
  // The server's count is the one that holds; a text the split reads otherwise still gets a total.
  const size_t total = std::max(statements.size(), failedStatement);
  const std::string line = failedStatement <= statements.size() ? firstLine(statements[failedStatement - 1]) : "";
  std::string out = description + "\n\nStatement " + std::to_string(failedStatement) + " of " +
                    std::to_string(total) + " failed" + (line.empty() ? " (an empty statement).\n" : ":\n" + line + "\n");
  // The transaction undoes row changes only: the server commits each table and index statement as
  // it runs it.
  if (failedStatement == 1)
    out += "No statement before it was run.";
  else if (failedStatement == 2)
    out += "The statement before it was run; a table or index change it made stays applied.";
  else
    out += "The " + std::to_string(failedStatement - 1) +
           " statements before it were run; the table and index changes they made stay applied.";
  return out;
}

void ApplyScript(MyConnection& cnnTarget, const std::string& text, MessagePort& messages, WaitPort& wait) {
  messages.setPointer(Pointer::Hourglass);
  // Outlives the handler below, which shows the failure before it rolls back.
  MyTransaction transaction(cnnTarget);
  try {
    // Fails before "1:List Tables" has connected, or while a conversion's copy holds a transaction,
    // which then stays the copy's.
    transaction.begin();
  } catch (const DbError& e) {
    messages.setPointer(Pointer::Default);
    showFailure(messages, e);
    return;
  }
  try {
    // The text goes unchanged, empty or not: the server's own answer is what the user sees. Between
    // results the window repaints; thousands of index statements take a while.
    const MultiStatements several(cnnTarget, true);
    cnnTarget.execute(text, [&wait] {
      wait.yield();
      if (wait.stopRequested()) throw RunStopped{};
    });
    transaction.commit();
    messages.setPointer(Pointer::Default);
    messages.showMessage("OK!", kAppTitle, MessageIcon::None);
  } catch (const RunStopped&) {
    // The connection went with the stop; the server drops the open transaction with it.
    messages.setPointer(Pointer::Default);
  } catch (const DbError& e) {
    messages.setPointer(Pointer::Default);
    const auto* failed = dynamic_cast<const StatementError*>(&e);
    if (failed)
      showFailure(messages, DbError(e.number(), scriptFailureText(e.description(), text, failed->statement())));
    else
      showFailure(messages, e);
    try {
      transaction.rollback();
    } catch (const DbError& rollbackError) {
      showFailure(messages, rollbackError);
    }
  }
}

}  // namespace qb
