#include "actions/apply_script.h"

namespace qb {

void ApplyScript(MyConnection& cnnTarget, const std::string& text, MessagePort& messages) {
  messages.setPointer(Pointer::Hourglass);
  try {
    // Fails before "1:List Tables" has connected, or while a conversion's copy holds a transaction.
    cnnTarget.beginTrans();
  } catch (const DbError& e) {
    messages.setPointer(Pointer::Default);
    showFailure(messages, e);
    return;
  }
  try {
    // The text goes unchanged, empty or not: the server's own answer is what the user sees.
    cnnTarget.execute(text);
    cnnTarget.commitTrans();
    messages.setPointer(Pointer::Default);
    messages.showMessage("OK!", kAppTitle, MessageIcon::None);
  } catch (const DbError& e) {
    messages.setPointer(Pointer::Default);
    showFailure(messages, e);
    try {
      if (cnnTarget.inTransaction()) cnnTarget.rollbackTrans();
    } catch (const DbError& rollbackError) {
      showFailure(messages, rollbackError);
    }
  }
}

}  // namespace qb
