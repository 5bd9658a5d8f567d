/*
 * Refuses core dumps first, then shows the form and runs Qt's event loop.
 */
#include <QApplication>

#include "db/core_dumps.h"
#include "ui/form1.h"

int main(int argc, char** argv) {
  qb::refuseCoreDumps();
  QApplication app(argc, argv);
  qb::Form1 form;
  form.show();
  return app.exec();
}
