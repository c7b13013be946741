// Pictures of the location rows and the sort and filter sheets, written as PNG files
// to galleryOutputDir(). Run by hand; not part of the test suite.

#include "LocationsFixture.h"

#include "locations/FilterViewController.h"
#include "locations/RowView.h"
#include "locations/SortViewController.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

namespace korvex::test {
namespace {

// Presents the sheets and hands the sort sheet its model. It holds a plain pointer and does not
// own the model.
class Host final : public appkit::ViewController, public SortViewControllerDelegate {
public:
    explicit Host(CountriesModel* model) : model_(model) { setView(new QWidget); }
    CountriesModel* sortModel() override { return model_; }

private:
    CountriesModel* model_;
};

class Gallery : public LocationsFixture {};

TEST_F(Gallery, Rows) {
    // The four records each bring out something different: a country with p2p and a latency of 23,
    // a favourite city, a dedicated IP with its address, and a plain country drawn as hovered.
    auto france = std::make_shared<Server>("FR", "France", ServerType::Country, "FR");
    france->p2p = true;
    france->latency = 23;
    auto paris = std::make_shared<Server>("2001", "Paris", ServerType::City, "FR");
    paris->favorite = true;
    auto dedicated = std::make_shared<Server>("dip", "Dedicated IP", ServerType::DedicatedIp, "DE");
    dedicated->ip = "198.51.100.7";
    auto norway = std::make_shared<Server>("NO", "Norway", ServerType::Country, "NO");
    struct Shown {
        ListItem item;
        bool hasCities;
        bool hovered;
    };
    const std::vector<Shown> rows{{ListItem(france, RowType::Country), true, false},
                                  {ListItem(paris, RowType::City), false, false},
                                  {ListItem(dedicated, RowType::DedicatedIp), false, false},
                                  {ListItem(norway, RowType::Country), false, true}};
    QImage image(400, RowView::Height * static_cast<int>(rows.size()), QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    // One view draws all the rows. It keeps the values from its last configure() call, so
    // configure() has to come before paint() for each row.
    RowView view;
    view.hasDetailArrowButton = true;
    view.backgroundHoveredColor = QColor(0xee, 0xf0, 0xf8);
    int y = 0;
    for (const auto& row : rows) {
        view.configure(row.item, false, row.hasCities);
        const QRect rect(0, y, 400, RowView::Height);
        // The hovered row also has its favourite part marked as the one under the pointer; the
        // others pass None.
        view.paint(painter, rect, row.hovered, row.hovered ? RowView::Part::Favorite : RowView::Part::None, true);
        y += RowView::Height;
    }
    // Painting has to be finished before the image is written out.
    painter.end();
    EXPECT_TRUE(image.save(QString::fromStdString((galleryOutputDir() / "location-rows.png").string())));
}

TEST_F(Gallery, Sheets) {
    auto model = makeModel(false);
    auto* host = new Host(model.get());
    window_->setContentViewController(host);
    // Gives the window and its content time to settle before a sheet is attached to them; the same
    // wait before grab() lets the sheet lay itself out.
    runUntilIdle();
    auto* sort = new SortViewController;
    sort->setDelegate(host);
    host->presentViewControllerAsSheet(sort);
    runUntilIdle();
    EXPECT_TRUE(sort->view()->grab().save(QString::fromStdString((galleryOutputDir() / "sort-sheet.png").string())));
    // The first sheet is closed so that the second is presented on a free window.
    closeSheets();
    auto* filter = new FilterViewController;
    // Set before the sheet is presented, so the picture shows it in the filtered state.
    filter->isFilterOn = true;
    host->presentViewControllerAsSheet(filter);
    runUntilIdle();
    EXPECT_TRUE(filter->view()->grab().save(QString::fromStdString((galleryOutputDir() / "filter-sheet.png").string())));
}

}  // namespace
}  // namespace korvex::test

// GoogleTest takes its own flags out of argc and argv first, and Qt gets what remains. The
// application object must exist before any test runs, because widgets cannot be created without
// it.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
