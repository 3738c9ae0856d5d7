// Data-aware controls over engine tables: showing and following the record,
// automatic edit, writing on leaving, conversion failures, pictures in a
// blob, lookup lists, and windows made by the form builder.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <sstream>
#include <string>
#include <vector>

#include "platform/dataset/SysUtils.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/FormBuilder.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"
#include "tests/platform/ui/DataTest.h"
#include "tests/platform/ui/EngineTables.h"
#include "tests/platform/ui/TableDataSet.h"

namespace tvl::ui::test {
namespace {

using db::TDataSetState;
using namespace tdb;  // column types

// Runs data-aware controls against real engine tables, acting as the user through Qt key and mouse
// events and as the program through the data set. A value travels from the table through the data
// source to the control, and back when the control loses the focus or the record is posted. The
// tests therefore check three places separately: the text shown, the field of the current record,
// and the row the engine has stored. As reaches the Qt widget behind a control by an unchecked
// cast, so the caller must name the widget's real class.
template <class W>
W* As(const TControl& Control) {
  return static_cast<W*>(Control.Handle());
}

const db::TVariant Null = db::TVariant::Null();

// Motors with a manufacturer, a price, a flag, a note, a photo and a date,
// and the manufacturers' list.
class DataControls : public DataTest {
 protected:
  // Runs after the member initialisers, so Motors and Makers were already set up for tables that
  // are created only here; nothing may open them earlier. The list after the motor columns makes
  // GYART an index, which a test later selects by name.
  DataControls() {
    Engine.CreateTable(u"motor",
                       {{u"NYSZAM", kTdbColString, 10},
                        {u"GYART", kTdbColString, 20},
                        {u"FAZIS", kTdbColLongInt},
                        {u"AR", kTdbColFloat},
                        {u"SELEJT", kTdbColBoolean},
                        {u"MEGJ", kTdbColMemo},
                        {u"FOTO", kTdbColBlob},
                        {u"VDATUM", kTdbColDate}},
                       {u"GYART"});
    // The rows give six values for eight columns, leaving FOTO and VDATUM without one. The photo
    // test counts on starting with an empty picture, and the nulls in the second and third rows
    // are there for the display checks.
    Engine.Fill(u"motor", {{u"M-1", u"Ganz", 3, 1250.5, true, u"első sor\r\nmásodik sor"},
                           {u"M-2", u"Tungsram", 1, Null, Null, Null},
                           {u"M-3", Null, Null, 10.0, false, Null}});
    Engine.CreateTable(u"gyarto", {{u"GYART", kTdbColString, 20}});
    Engine.Fill(u"gyarto", {{u"Ganz"}, {u"Tungsram"}, {u"VEM"}});
    // Connected while the tables are still closed; each test opens them itself, usually after
    // binding its controls.
    Source.SetDataSet(&Motors);
    MakerSource.SetDataSet(&Makers);
  }
  // The forms go first because their controls refer to the data sources, which are members and are
  // destroyed only after this body has run.
  ~DataControls() override { Application().DestroyForms(); }

  // A control T named Name on Parent, bound to Field of the motors.
  template <class T>
  T& Bound(TControl& Parent, std::u16string_view Name, std::u16string_view Field) {
    auto& Made = Parent.Create<T>(Name);
    Made.SetDataSource(&Source);
    Made.SetDataField(Field);
    return Made;
  }
  // The motor windows' photo area, bound to FOTO.
  TDBImage& PhotoArea() {
    auto& Form = Application().CreateForm<TForm>(u"Form15");
    auto& Photo = Bound<TDBImage>(Form, u"DBImage1", u"FOTO");
    Photo.SetBounds(0, 0, 801, 313);
    return Photo;
  }
  // Asks the engine for the row, counted from 0, instead of reading Motors, so a change still
  // waiting in the edit is not mistaken for a stored one.
  db::TVariant Stored(int32_t Row, std::u16string_view Field) {
    return Engine.Stored(u"motor", Row, Field);
  }

  // Must stay the first member: the references below are initialised through it, and it is
  // destroyed after the data sources.
  TEngineTables Engine;
  TTdbTable& Motors = Engine.NewTable(u"motor");
  TTdbTable& Makers = Engine.NewTable(u"gyarto");
  db::TDataSource Source{nullptr};
  db::TDataSource MakerSource{nullptr};
};

TEST_F(DataControls, ChangesMadeElsewhereUpdateEveryBoundControl) {
  auto& Form = Application().CreateForm<TForm>(u"Form15");
  auto& Edit = Bound<TDBEdit>(Form, u"DBEdit1", u"NYSZAM");
  auto& Price = Bound<TDBText>(Form, u"DBText1", u"AR");
  auto& Note = Bound<TDBMemo>(Form, u"DBMemo1", u"MEGJ");
  auto& Scrap = Bound<TDBCheckBox>(Form, u"DBCheckBox1", u"SELEJT");
  auto& Maker = Bound<TDBLookupComboBox>(Form, u"DBLookupComboBox1", u"GYART");
  Maker.SetListSource(&MakerSource);
  Maker.SetKeyField(u"GYART");
  Maker.SetListField(u"GYART");
  Makers.Open();
  Motors.Open();

  struct Row {
    std::u16string Number, Price, Note, Maker;
    bool Scrapped;
  };
  const Row M1{u"M-1", u"1250,5", u"első sor\r\nmásodik sor", u"Ganz", true};
  const Row M2{u"M-2", u"", u"", u"Tungsram", false};  // a null Boolean shows unticked
  const Row M3{u"M-3", u"10", u"", u"", false};
  struct Step {
    const char* What;
    std::function<void()> Change;
    Row Shown;
  };
  // The steps build on each other, each starting from the row, order and filter that the previous
  // one left, so they cannot be reordered or run alone.
  const Step Steps[] = {
      {"opened", [] {}, M1},
      {"moved by code", [&] { Motors.Next(); }, M2},
      {"moved again", [&] { Motors.Next(); }, M3},
      {"edited by code",
       [&] {
         Motors.Edit();
         Motors.FieldByName(u"NYSZAM").SetAsString(u"M-3b");
         Motors.FieldByName(u"AR").SetAsFloat(12.25);
       },
       {u"M-3b", u"12,25", u"", u"", false}},
      {"cancelled", [&] { Motors.Cancel(); }, M3},
      {"ordered by an index",
       [&] {
         // By GYART the null maker comes first, then Ganz, then Tungsram, so the last row is M-2.
         Motors.SetIndexName(u"GYART");
         Motors.Last();
       },
       M2},
      {"filtered",
       [&] {
         Motors.SetOnFilterRecord([](db::TDataSet& Set, bool& Accept) {
           // The null flag of M-2 reads as false, so M-1 alone passes.
           Accept = Set.FieldByName(u"SELEJT").AsBoolean();
         });
         Motors.SetFiltered(true);
         // The cursor stood on M-2, which the filter refuses, so it is moved to a row that passes.
         Motors.First();
       },
       M1},
      {"no longer filtered",
       [&] {
         Motors.SetFiltered(false);
         // The index is still in force, so the first row is M-3 with its null maker and not M-1.
         Motors.First();
       },
       M3},
  };
  for (const Step& S : Steps) {
    SCOPED_TRACE(S.What);
    S.Change();
    const Row& R = S.Shown;
    EXPECT_EQ(Edit.Text(), R.Number);
    EXPECT_EQ(Price.Caption(), R.Price);
    EXPECT_EQ(Note.Text(), R.Note);
    EXPECT_EQ(Scrap.Checked(), R.Scrapped);
    EXPECT_EQ(Maker.Text(), R.Maker);
    // The widget is compared as well as the control, so that a control whose own text is right but
    // whose combo box lags behind is noticed.
    EXPECT_EQ(As<QComboBox>(Maker)->currentText().toStdU16String(), R.Maker);
  }
  // Leaves the GYART order, in which M-3 came first, so that First reaches M-1 and its note of two
  // lines.
  Motors.SetIndexName(u"");
  Motors.First();
  EXPECT_EQ(Note.LineCount(), 2);
  Motors.Close();
  EXPECT_EQ(Edit.Text(), u"") << "a closed data set shows nothing";
  EXPECT_EQ(Price.Caption(), u"");
}

TEST_F(DataControls, TypingStartsAnEditAndLeavingWritesTheField) {
  auto& Form = Application().CreateForm<TForm>(u"Form15");
  auto& Edit = Bound<TDBEdit>(Form, u"DBEdit1", u"GYART");
  auto& Other = Form.Create<TEdit>(u"Edit1");
  Motors.Open();
  // The controls are shown because the field is written when the focus leaves the edit, and focus
  // changes need a visible window.
  WhileShown(Form, [&] {
    Edit.SetFocus();
    // With all of the text selected the first key replaces Ganz; the edit that this key starts
    // must not bring the old text back.
    As<QLineEdit>(Edit)->selectAll();
    QTest::keyClicks(Edit.Handle(), "Csepel");
    EXPECT_EQ(Motors.State(), TDataSetState::dsEdit) << "the first key began the edit";
    EXPECT_EQ(Edit.Text(), u"Csepel") << "the typing survives the start of the edit";
    EXPECT_EQ(Motors.FieldByName(u"GYART").AsString(), u"Ganz") << "not written while typing";
    Other.SetFocus();
    EXPECT_EQ(Motors.FieldByName(u"GYART").AsString(), u"Csepel");
  });
  Motors.Post();
  EXPECT_EQ(Stored(0, u"GYART").AsString(), u"Csepel");
  EXPECT_TRUE(Failures.empty());
  EXPECT_EQ(As<QLineEdit>(Edit)->maxLength(), 20) << "a text field limits the length";
  // The limit on the widget is the larger of the one set and the length shown. Csepel has 6
  // characters, so a limit of 5 acts as 6 until the 4 characters of Ganz replace it.
  Edit.SetMaxLength(5);
  EXPECT_EQ(Edit.Text(), u"Csepel") << "a smaller limit cuts no text shown";
  EXPECT_EQ(As<QLineEdit>(Edit)->maxLength(), 6) << "nor lets it grow";
  Edit.SetText(u"Ganz");
  EXPECT_EQ(As<QLineEdit>(Edit)->maxLength(), 5);
}

// Another cursor (another workstation) stores a new maker, then a new note,
// after the edit and the memo showed the row: the first keystroke, which
// enters edit state and reads the row again, is made to the stored text,
// not to the one shown before.
TEST_F(DataControls, TheFirstKeyIsMadeToTheTextStoredMeanwhile) {
  struct Case {
    Qt::Key Before;  // where the caret goes first
    bool SelectAll;
    const char* Keys;
    const char16_t* Result;
  };
  // A second table component on the same engine table, with its own position and edit state, plays
  // the other workstation.
  TTdbTable& Elsewhere = Engine.NewTable(u"motor");
  Elsewhere.Open();
  auto& Form = Application().CreateForm<TForm>(u"Form15");
  auto& Edit = Bound<TDBEdit>(Form, u"DBEdit1", u"GYART");
  auto& Other = Form.Create<TEdit>(u"Edit1");
  Motors.Open();
  int Round = 0;
  for (const Case& C :
       {Case{Qt::Key_End, false, "X", u"VEM-1X"}, Case{Qt::Key_Home, false, "X", u"XVEM-2"},
        Case{Qt::Key_End, true, "Cs", u"Cs"}}) {
    SCOPED_TRACE(C.Keys);
    // The counter makes a new name for every round, so the stored text differs from the one the
    // edit still shows.
    const std::u16string Maker = u"VEM-" + db::IntToStr(++Round);
    Motors.First();
    // Makes sure that the round starts from an outdated display, without which it would prove
    // nothing.
    ASSERT_NE(Edit.Text(), Maker);
    Elsewhere.First();
    Elsewhere.Edit();
    Elsewhere.FieldByName(u"GYART").SetAsString(Maker);
    Elsewhere.Post();
    WhileShown(Form, [&] {
      Edit.SetFocus();
      // The caret is placed in the old text and has to keep its meaning in the new one. In the
      // first round End stands after the 4 characters of Ganz; kept as a plain number it would
      // give VEM-X1, while the expected VEM-1X has the key at the new end.
      QTest::keyClick(Edit.Handle(), C.Before);
      if (C.SelectAll) As<QLineEdit>(Edit)->selectAll();
      QTest::keyClicks(Edit.Handle(), C.Keys);
      EXPECT_EQ(Edit.Text(), C.Result);
      Other.SetFocus();
    });
    // Ends the edit, so that the first key of the next round has to start one and read the row
    // again.
    Motors.Post();
    EXPECT_EQ(Stored(0, u"GYART").AsString(), C.Result);
  }
  // A note of two lines, added to at its end.
  auto& Note = Bound<TDBMemo>(Form, u"DBMemo1", u"MEGJ");
  // The memo shows the old two-line note before the other cursor replaces it, so Ctrl+End below is
  // pressed in the outdated text.
  Motors.First();
  Elsewhere.First();
  Elsewhere.Edit();
  Elsewhere.FieldByName(u"MEGJ").SetAsString(u"új\r\nsor");
  Elsewhere.Post();
  WhileShown(Form, [&] {
    Note.SetFocus();
    QTest::keyClick(Note.Handle(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(Note.Handle(), "X");
    Other.SetFocus();
  });
  Motors.Post();
  EXPECT_EQ(Stored(0, u"MEGJ").AsString(), u"új\r\nsorX");
  EXPECT_TRUE(Failures.empty());
}

TEST_F(DataControls, TypingIsUndoneWhereNoEditIsAllowed) {
  auto& Form = Application().CreateForm<TForm>(u"Form15");
  auto& Edit = Bound<TDBEdit>(Form, u"DBEdit1", u"GYART");
  Motors.Open();
  struct Case {
    const char* What;
    std::function<void()> Set;
  };
  const Case Cases[] = {
      {"source without automatic edit", [&] { Source.SetAutoEdit(false); }},
      {"read-only control", [&] { Edit.SetReadOnly(true); }},
      {"read-only field", [&] { Motors.FieldByName(u"GYART").SetReadOnly(true); }},
      {"veto before the edit", [&] { Motors.BeforeEdit = [](db::TDataSet&) { db::Abort(); }; }},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    // All the switches are put back first, since the cases share one form and one table, and each
    // must be refused for its own reason alone.
    Source.SetAutoEdit(true);
    Edit.SetReadOnly(false);
    As<QLineEdit>(Edit)->setReadOnly(false);  // typing reaches the control in every case
    Motors.FieldByName(u"GYART").SetReadOnly(false);
    Motors.BeforeEdit = nullptr;
    C.Set();
    // Repeated after Set, which may have locked the widget. The key has to get as far as the
    // control for its undoing to be tested; a locked widget would show Ganz anyway.
    As<QLineEdit>(Edit)->setReadOnly(false);
    QTest::keyClicks(Edit.Handle(), "x");
    EXPECT_EQ(Motors.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(Edit.Text(), u"Ganz");
  }
  EXPECT_TRUE(Failures.empty()) << "a silent veto shows nothing";
}

TEST_F(DataControls, FailedConversionReportsTheEditAndKeepsTheRecordInEdit) {
  auto& Form = Application().CreateForm<TForm>(u"Form15");
  auto& Price = Bound<TDBEdit>(Form, u"DBEdit7", u"AR");
  auto& Phases = Bound<TDBEdit>(Form, u"DBEdit10", u"FAZIS");
  auto& Day = Bound<TDBEdit>(Form, u"DBEdit40", u"VDATUM");
  auto& Other = Form.Create<TEdit>(u"Edit1");
  Motors.Open();
  struct Case {
    TDBEdit* Edit;
    const char* Typed;
    std::string Message;
  };
  // The decimal sign here is the comma, so 1.5 is refused just like abc, while 9,75 is accepted at
  // the end of the test. The date fails on month 13, and its message does not name the field.
  const Case Cases[] = {
      {&Price, "abc", "'abc' is not a valid floating point value for field 'AR'"},
      {&Price, "1.5", "'1.5' is not a valid floating point value for field 'AR'"},
      {&Phases, "3x", "'3x' is not a valid integer value for field 'FAZIS'"},
      {&Day, "2023.13.45", "'2023.13.45' is not a valid date"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Typed);
    Failures.clear();
    WhileShown(Form, [&] {
      C.Edit->SetFocus();
      As<QLineEdit>(*C.Edit)->selectAll();
      QTest::keyClicks(C.Edit->Handle(), C.Typed);
      // Moving the focus is what sets off the conversion; as it fails, the focus has to come back
      // to the edit.
      Other.SetFocus();
      EXPECT_EQ(Form.ActiveControl(), C.Edit) << "the focus stays in the edit";
      EXPECT_EQ(Motors.State(), TDataSetState::dsEdit) << "the record stays in edit";
      EXPECT_EQ(C.Edit->Text(), QString(C.Typed).toStdU16String()) << "the text stays";
      // Drops the refused text while the form is still shown, so that the one failure counted
      // below is that of the focus change and the next case starts without an open edit.
      Motors.Cancel();
    });
    ASSERT_EQ(Failures.size(), 1u);
    EXPECT_EQ(Failures[0].Sender, C.Edit);
    EXPECT_EQ(Failures[0].Message, C.Message);
  }
  EXPECT_EQ(Stored(0, u"AR").AsFloat(), 1250.5);

  // A post asks the controls for their values: the failure stops it.
  Failures.clear();
  WhileShown(Form, [&] {
    Price.SetFocus();
    As<QLineEdit>(Price)->selectAll();
    QTest::keyClicks(Price.Handle(), "9,75");
    // Price still has the focus, so no leaving has written the text; the post itself has to fetch
    // it.
    Motors.Post();
    EXPECT_EQ(Stored(0, u"AR").AsFloat(), 9.75) << "written by the post";
  });
  EXPECT_TRUE(Failures.empty());
}

TEST_F(DataControls, DoubleClickAndEscapeOfAnEdit) {
  auto& Form = Application().CreateForm<TForm>(u"Form163");
  auto& Edit = Bound<TDBEdit>(Form, u"DBEdit1", u"NYSZAM");
  int Clicks = 0;
  Edit.OnDblClick = [&](TComponent& Sender) {
    EXPECT_EQ(&Sender, &Edit);
    ++Clicks;
  };
  Motors.Open();
  QTest::mouseDClick(Edit.Handle(), Qt::LeftButton);
  EXPECT_EQ(Clicks, 1);
  QTest::keyClick(Edit.Handle(), Qt::Key_End);
  // Typed after the End key, so M-1 becomes M-19 and an edit has begun for Escape to undo.
  QTest::keyClicks(Edit.Handle(), "9");
  EXPECT_EQ(Edit.Text(), u"M-19");
  QTest::keyClick(Edit.Handle(), Qt::Key_Escape);
  EXPECT_EQ(Edit.Text(), u"M-1") << "Escape shows the field again";
  // Posting after Escape shows that the discarded M-19 does not reach the table by way of the
  // post.
  Motors.Post();
  EXPECT_EQ(Stored(0, u"NYSZAM").AsString(), u"M-1");
}

TEST_F(DataControls, MemoAndCheckBoxWriteTheirValues) {
  auto& Form = Application().CreateForm<TForm>(u"Form15");
  auto& Note = Bound<TDBMemo>(Form, u"DBMemo1", u"MEGJ");
  auto& Scrap = Bound<TDBCheckBox>(Form, u"DBCheckBox1", u"SELEJT");
  auto& Other = Form.Create<TEdit>(u"Edit1");
  Motors.Open();
  // This row starts with nulls, so both controls have to create a value and not merely change one.
  Motors.Next();  // M-2: no note, null flag
  WhileShown(Form, [&] {
    Note.SetFocus();
    QTest::keyClicks(Note.Handle(), "egy");
    QTest::keyClick(Note.Handle(), Qt::Key_Return);
    // Inserted without key events, so the text must be picked up from the widget's content and not
    // from the keys pressed.
    As<QPlainTextEdit>(Note)->insertPlainText(QStringLiteral("kettő"));  // as a paste
    EXPECT_EQ(Motors.State(), TDataSetState::dsEdit);
    Other.SetFocus();
    // The click is aimed near the left edge, where the box is drawn, as the middle of a wide
    // control may lie outside its caption.
    QTest::mouseClick(Scrap.Handle(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(Motors.FieldByName(u"SELEJT").AsBoolean()) << "a tick is written at once";
  });
  Motors.Post();
  // Read as raw bytes because a text comparison would hide the code page and the line ends. The
  // result has 3 bytes for the first line, 2 for the line break and 5 for the second, with ő as
  // the single byte 0xF5.
  EXPECT_EQ(Engine.StoredBytes(u"motor", 1, u"MEGJ"),
            (std::vector<uint8_t>{'e', 'g', 'y', '\r', '\n', 'k', 'e', 't', 't', 0xF5}))
      << "lines joined by CR LF, in Windows-1250";
  EXPECT_EQ(Stored(1, u"SELEJT"), db::TVariant(true));
}

TEST_F(DataControls, PhotoRoundTripsThroughTheBlobAndNeedsEditState) {
  TDBImage& Photo = PhotoArea();
  Motors.Open();
  EXPECT_TRUE(Photo.Picture().Empty());
  TBitmap Picture;
  Picture.SetSize(40, 30);
  Picture.SetPixel(3, 4, clRed);

  // With automatic edit off and the record only browsed, setting a picture has no edit to go into,
  // so it must throw and change nothing.
  Source.SetAutoEdit(false);
  EXPECT_THROW(Photo.SetPicture(Picture), db::EDatabaseError);
  EXPECT_TRUE(Photo.Picture().Empty()) << "refused: the picture stays";
  Source.SetAutoEdit(true);
  Photo.SetPicture(Picture);
  EXPECT_EQ(Motors.State(), TDataSetState::dsEdit);
  Motors.Post();

  const std::vector<uint8_t> Bytes = Engine.StoredBytes(u"motor", 0, u"FOTO");
  ASSERT_GT(Bytes.size(), 2u);
  EXPECT_EQ(Bytes[0], 'B') << "the blob holds a BMP file image";
  EXPECT_EQ(Bytes[1], 'M');
  TBitmap Read;
  // Decoded by a separate bitmap, so the check does not depend on the control that wrote the blob.
  Read.LoadFromBytes(Bytes);
  EXPECT_EQ(Read.Pixel(3, 4), clRed) << "any reader of the field gets the picture";
  // Moving away and back makes the control load the picture from the field; otherwise it could
  // still be showing the one it was given.
  Motors.Next();
  EXPECT_TRUE(Photo.Picture().Empty());
  Motors.First();
  ASSERT_EQ(Photo.Picture().Width(), 40);
  EXPECT_EQ(Photo.Picture().Pixel(3, 4), clRed);
  // A pixel that was never set: the bitmap starts out white, and that survives the storing too.
  EXPECT_EQ(Photo.Picture().Pixel(0, 0), clWhite);

  // No Edit call comes before this, so clearing must begin the edit by itself, as setting a
  // picture does.
  Photo.ClearPicture();
  Motors.Post();
  EXPECT_TRUE(Engine.StoredBytes(u"motor", 0, u"FOTO").empty())
      << "an empty picture empties the field";

  Photo.SetDataSource(nullptr);
  Photo.SetPicture(Picture);
  EXPECT_EQ(Photo.Picture().Width(), 40) << "unbound it is a plain picture";
  EXPECT_EQ(Motors.State(), TDataSetState::dsBrowse);
}

TEST_F(DataControls, PhotoShowsAtItsSizeCentredOrStretched) {
  TDBImage& Photo = PhotoArea();
  Motors.Open();
  // The whole bitmap has one colour, so stretching cannot blend pixels and the exact comparison
  // with red below holds.
  TBitmap Red;
  Red.SetSize(40, 30);
  for (int Y = 0; Y < 30; ++Y)
    for (int X = 0; X < 40; ++X)
      Red.SetPixel(X, Y, clRed);
  Photo.SetPicture(Red);
  Motors.Post();
  Motors.Next();
  Motors.First();  // shown from the stored field

  struct Case {
    bool Center, Stretch;
    bool TopLeft, Middle, BottomRight;  // red there
  };
  // The area is 801 by 313 and the picture 40 by 30. Centred, it covers about 380 to 420 across
  // and 141 to 171 down, which includes the point 400, 156 but neither corner. Unstretched at the
  // top left it covers only the point 5, 5.
  const Case Cases[] = {
      {false, false, true, false, false},
      {true, false, false, true, false},
      {false, true, true, true, true},
      {true, true, true, true, true},  // stretching wins
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(::testing::Message() << "centre " << C.Center << ", stretch " << C.Stretch);
    Photo.SetCenter(C.Center);
    Photo.SetStretch(C.Stretch);
    // Grabbing paints the widget into an image without the form being shown.
    const QImage Shown = Photo.Handle()->grab().toImage();
    auto IsRed = [&](int X, int Y) { return Shown.pixelColor(X, Y) == QColor(Qt::red); };
    EXPECT_EQ(IsRed(5, 5), C.TopLeft);
    EXPECT_EQ(IsRed(400, 156), C.Middle);
    EXPECT_EQ(IsRed(795, 307), C.BottomRight);
  }
}

TEST_F(DataControls, LookupListChoosesAKeyBoundAndUnbound) {
  auto& Form = Application().CreateForm<TForm>(u"Form15");
  auto& Tied = Bound<TDBLookupComboBox>(Form, u"DBLookupComboBox1", u"GYART");
  Tied.SetListSource(&MakerSource);
  Tied.SetKeyField(u"GYART");
  auto& Free = Form.Create<TDBLookupComboBox>(u"DBLookupComboBox2");
  Free.SetListSource(&MakerSource);
  Free.SetKeyField(u"GYART");
  Free.SetListField(u"GYART");
  Makers.Open();
  Motors.Open();

  // Tied was given no list field, so its items come from the key field; Free names the list field
  // explicitly.
  EXPECT_EQ(Tied.Items(), (std::vector<std::u16string>{u"Ganz", u"Tungsram", u"VEM"}));
  // Positions count from 0, so 2 is VEM. Choosing starts the edit and writes the field at once,
  // without waiting for the focus to leave.
  Tied.Choose(2);
  EXPECT_EQ(Motors.State(), TDataSetState::dsEdit);
  EXPECT_EQ(Motors.FieldByName(u"GYART").AsString(), u"VEM");
  EXPECT_EQ(Tied.Text(), u"VEM");
  Motors.Post();
  EXPECT_EQ(Stored(0, u"GYART").AsString(), u"VEM");

  EXPECT_EQ(Free.Text(), u"");
  Free.Choose(1);
  EXPECT_EQ(Free.Text(), u"Tungsram");
  EXPECT_EQ(Free.KeyValue(), u"Tungsram");
  EXPECT_EQ(Motors.State(), TDataSetState::dsBrowse) << "unbound, no record is touched";

  // A row added to the list shows in the next reading; the list's own
  // position is kept.
  Makers.Last();
  Makers.AppendRecord(std::vector<db::TVariant>{db::TVariant(std::u16string(u"Ansaldo"))});
  // Puts the list on its second row, Tungsram, which is neither the first nor the last, so a
  // reading that left the cursor at either end would show.
  Makers.First();
  Makers.Next();
  EXPECT_EQ(Free.Items().size(), 4u);
  EXPECT_EQ(Makers.FieldByName(u"GYART").AsString(), u"Tungsram");
}

// Two boxes and a grid over one list, as the invoice windows have them: a
// choice made in the drop-down list reads the lists, and reading them neither moves
// the list nor tells anyone of it, so the window then goes quiet.
TEST_F(DataControls, ReadingLookupListsLeavesTheListAloneAndTheWindowQuiet) {
  auto& Form = Application().CreateForm<TForm>(u"Form26");
  Form.SetClientSize(420, 260);
  auto& Tied = Bound<TDBLookupComboBox>(Form, u"DBLookupComboBox1", u"GYART");
  Tied.SetBounds(10, 10, 200, 24);
  Tied.SetListSource(&MakerSource);
  Tied.SetKeyField(u"GYART");
  auto& Other = Form.Create<TDBLookupComboBox>(u"DBLookupComboBox2");
  Other.SetBounds(10, 40, 200, 24);
  Other.SetListSource(&MakerSource);
  Other.SetKeyField(u"GYART");
  auto& List = Form.Create<TDBGrid>(u"DBGrid1");
  List.SetBounds(10, 80, 400, 170);
  List.SetDataSource(&MakerSource);
  int Scrolls = 0, Changes = 0;
  // The two counters watch the list from both sides, the table's own moves and the notices its
  // data source passes on to the controls.
  Makers.AfterScroll = [&](db::TDataSet&) { ++Scrolls; };
  MakerSource.OnDataChange = [&](db::TDataSource&, db::TField*) { ++Changes; };
  Makers.Open();
  Motors.Open();
  Makers.First();
  Makers.Next();
  WhileShown(Form, [&] {
    // Opening the tables, positioning and showing the window may already have counted, so only
    // what follows the choice is measured.
    Scrolls = Changes = 0;
    auto* Box = As<QComboBox>(Tied);
    // Goes through the drop-down list as a user would, not through Choose, because opening the
    // list is part of what is being tested.
    PickFromList(Box, 2);
    EXPECT_EQ(Motors.FieldByName(u"GYART").AsString(), u"VEM");
    Motors.Post();
    ExpectGoesQuiet();
    EXPECT_EQ(Other.Items(), (std::vector<std::u16string>{u"Ganz", u"Tungsram", u"VEM"}));
    EXPECT_EQ(Makers.FieldByName(u"GYART").AsString(), u"Tungsram") << "the list kept its row";
    // The grid shares the data source with both boxes, so a list moved by their reading would
    // appear here as a different current row.
    EXPECT_EQ(List.CellText(List.Row(), 0), u"Tungsram");
    EXPECT_EQ(Scrolls, 0) << "reading a list is no move";
    EXPECT_EQ(Changes, 0);
    // A row added to the list shows once the list is read again, after
    // which the window is quiet again.
    Makers.AppendRecord(std::vector<db::TVariant>{db::TVariant(std::u16string(u"Ansaldo"))});
    ExpectGoesQuiet();
    EXPECT_EQ(Box->count(), 4);
  });
  EXPECT_EQ(Stored(0, u"GYART").AsString(), u"VEM");
  EXPECT_TRUE(Failures.empty());
  // The handlers capture local counters by reference, while the table and the source belong to the
  // fixture and outlive this body. They must be removed before the counters go out of scope.
  Makers.AfterScroll = nullptr;
  MakerSource.OnDataChange = nullptr;
  Motors.Close();
  Makers.Close();
}

// In-memory tables: the engine's table component does not follow a master
// yet.
TEST_F(DataControls, DetailControlFollowsItsMaster) {
  TTableDataSet Coils({{u"MOTOR", TFieldType::ftInteger}, {u"TEKMEGN", TFieldType::ftString, 20}});
  TTableDataSet Masters({{u"ID", TFieldType::ftInteger}});
  for (int Id : {1, 2})
    Masters.AddRow({Id});
  Coils.AddRow({1, std::string("egyes")});
  Coils.AddRow({2, std::string("kettes")});
  db::TDataSource MasterSource(nullptr), CoilSource(nullptr);
  MasterSource.SetDataSet(&Masters);
  CoilSource.SetDataSet(&Coils);
  // Ties the coils to the master's current row: only those whose MOTOR equals its ID are visible,
  // one for each of the two masters.
  Coils.SetMaster(&MasterSource, u"ID", u"MOTOR");
  auto& Form = Application().CreateForm<TForm>(u"Form15");
  auto& Edit = Form.Create<TDBEdit>(u"DBEdit9");
  Edit.SetDataSource(&CoilSource);
  Edit.SetDataField(u"TEKMEGN");
  // The master is opened first, so that the coils find a current ID to follow as soon as they
  // open.
  Masters.Open();
  Coils.Open();
  EXPECT_EQ(Edit.Text(), u"egyes");
  // Only the master moves; the edit changes because ID 2 now selects the coil row kettes.
  Masters.Next();
  EXPECT_EQ(Edit.Text(), u"kettes");
  Coils.Close();
  Masters.Close();
}

TEST_F(DataControls, FormBuilderMakesLabelledControlsInTabOrderAndEnterMovesOn) {
  auto& Form = Application().CreateForm<TForm>(u"Form15");
  Form.SetCaption(u"Motor adatok módosítása:");
  Form.SetClientSize(760, 420);
  constexpr auto E = TControlKind::ckDBEdit;
  // Rows with the same page title share a page and those with the same group title share a group,
  // so these seven rows make two pages, the first with two groups. The order of the rows is also
  // the tab order expected below, where DBEdit10 comes before DBEdit7.
  const TFormRow Rows[] = {
      {u"Általános adatok", u" Azonosítás ", u"Nyilvántartási szám", E, u"DBEdit1", u"NYSZAM", 120,
       u"Nyilvántartási szám|A motor nyilvántartási száma !"},
      {u"Általános adatok", u" Azonosítás ", u"Gyártó", TControlKind::ckDBLookupComboBox,
       u"DBLookupComboBox1", u"GYART", 200, u""},
      {u"Általános adatok", u" Azonosítás ", u"Selejt", TControlKind::ckDBCheckBox, u"DBCheckBox1",
       u"SELEJT", 120, u""},
      {u"Általános adatok", u" Adatok ", u"Fázis szám", E, u"DBEdit10", u"FAZIS", 40, u""},
      {u"Általános adatok", u" Adatok ", u"Ár", E, u"DBEdit7", u"AR", 100, u""},
      {u"Általános adatok", u" Adatok ", u"Megjegyzés", TControlKind::ckDBMemo, u"DBMemo1", u"MEGJ",
       300, u""},
      {u"Fotó", u"", u"", TControlKind::ckDBImage, u"DBImage1", u"FOTO", 400, u""},
  };
  TFormBuilder Builder(Form, &Source);
  Builder.Build(Rows);
  // The rows carry no lookup list, so its source and key are set on the finished control, found by
  // its name.
  Builder.Control<TDBLookupComboBox>(u"DBLookupComboBox1").SetListSource(&MakerSource);
  Builder.Control<TDBLookupComboBox>(u"DBLookupComboBox1").SetKeyField(u"GYART");
  Makers.Open();
  Motors.Open();

  ASSERT_NE(Builder.Pages(), nullptr);
  EXPECT_EQ(Builder.Pages()->PageCount(), 2);
  ASSERT_NE(Builder.LabelOf(u"DBEdit7"), nullptr);
  EXPECT_EQ(Builder.LabelOf(u"DBEdit7")->Caption(), u"Ár");
  EXPECT_EQ(Builder.LabelOf(u"DBCheckBox1"), nullptr) << "a check box carries its own caption";
  EXPECT_EQ(Builder.Control<TDBEdit>(u"DBEdit1").Text(), u"M-1");
  EXPECT_EQ(Builder.Control<TDBEdit>(u"DBEdit1").Hint(),
            u"Nyilvántartási szám|A motor nyilvántartási száma !");
  // The two groups stack; the label sits left of its control.
  auto& Number = Builder.Control<TDBEdit>(u"DBEdit1");
  auto& Phases = Builder.Control<TDBEdit>(u"DBEdit10");
  // The parents are the group boxes. Greater than the bottom minus 1 lets the second group begin
  // exactly where the first one ends, but not overlap it.
  EXPECT_GT(Phases.Parent()->Top(), Number.Parent()->Top() + Number.Parent()->Height() - 1);
  EXPECT_LT(Builder.LabelOf(u"DBEdit1")->Left(), Number.Left());

  std::vector<std::u16string> Order;
  // Controls without a tab stop are left out, so the list holds just the places where the Tab key
  // halts.
  for (TControl* C : Form.TabOrderList())
    if (C->TabStop()) Order.push_back(C->Name());
  EXPECT_EQ(Order,
            (std::vector<std::u16string>{u"PageControl1", u"DBEdit1", u"DBLookupComboBox1",
                                         u"DBCheckBox1", u"DBEdit10", u"DBEdit7", u"DBMemo1"}));

  WhileShown(Form, [&] {
    Phases.SetFocus();
    As<QLineEdit>(Phases)->selectAll();
    // Replaces the 3 of the first motor, so the value read after Enter can only come from the
    // typing.
    QTest::keyClicks(Phases.Handle(), "1");
    QTest::keyClick(Phases.Handle(), Qt::Key_Return);
    EXPECT_EQ(Form.ActiveControl(), &Builder.Control<TDBEdit>(u"DBEdit7"))
        << "Enter moves on as Tab does";
    EXPECT_EQ(Motors.FieldByName(u"FAZIS").AsInteger(), 1) << "and writes what was typed";
    // Leaves the edit before the picture is taken and the form closes, so the screenshot shows the
    // stored values and nothing stays unposted.
    Motors.Cancel();
    EXPECT_TRUE(SaveScreenshot(Form, "platform", "DataForm"));
  });
}

}  // namespace
}  // namespace tvl::ui::test
