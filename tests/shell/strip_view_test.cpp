#include "shell/strip_view.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "render_node_support.h"
#include "shell/drawing_handles.h"
#include "window_test_support.h"

namespace quillmoor::shell {
namespace {

// What the child draws: a dark ground with one light box on it.
struct Scene {
  int box_x = 40, box_y = 40, box_width = 30, box_height = 6;
};

void draw_scene(cairo_t* cr, int width, int height, const Scene& scene) {
  cairo_set_source_rgb(cr, 0.04, 0.04, 0.05);
  cairo_rectangle(cr, 0, 0, width, height);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1.0, 0.83, 0.0);
  cairo_rectangle(cr, scene.box_x, scene.box_y, scene.box_width, scene.box_height);
  cairo_fill(cr);
}

void draw_area(GtkDrawingArea*, cairo_t* cr, int width, int height, gpointer scene) noexcept {
  draw_scene(cr, width, height, *static_cast<Scene*>(scene));
}

CairoSurfacePtr pixels_of(GskRenderNode* node, int width, int height) {
  CairoSurfacePtr image(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  cairo_t* cr = cairo_create(image.get());
  gsk_render_node_draw(node, cr);
  cairo_destroy(cr);
  cairo_surface_flush(image.get());
  return image;
}

CairoSurfacePtr pixels_of(const Scene& scene, int width, int height) {
  CairoSurfacePtr image(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  cairo_t* cr = cairo_create(image.get());
  draw_scene(cr, width, height, scene);
  cairo_destroy(cr);
  cairo_surface_flush(image.get());
  return image;
}

bool same_pixels(cairo_surface_t* a, cairo_surface_t* b) {
  const int height = cairo_image_surface_get_height(a);
  return height == cairo_image_surface_get_height(b) &&
         cairo_image_surface_get_stride(a) == cairo_image_surface_get_stride(b) &&
         std::memcmp(cairo_image_surface_get_data(a), cairo_image_surface_get_data(b),
                     static_cast<std::size_t>(cairo_image_surface_get_stride(a) * height)) == 0;
}

using testing::NodePtr;
using testing::parts_of;
using testing::picture_of;

// The rows (top, bottom) of the parts of `after` that are not the very nodes of `before`.
std::vector<std::pair<float, float>> new_rows(GskRenderNode* before, GskRenderNode* after) {
  std::vector<std::pair<float, float>> rows;
  for (const graphene_rect_t& part : testing::new_parts(before, after)) {
    rows.emplace_back(part.origin.y, part.origin.y + part.size.height);
  }
  return rows;
}

// A window of an odd size (its last strip is a short one) holding the view around a drawing
// area, drawn by the renderer the test names.
class StripViewTest : public ::testing::Test {
 protected:
  static constexpr int WIDTH = 301, HEIGHT = 203;

  static void SetUpTestSuite() {
    // Each test runs in a process of its own (ctest), and GTK picks its renderer once.
    g_setenv("GSK_RENDERER", renderer_name, TRUE);
    ASSERT_TRUE(gtk_init_check()) << "no display";
  }

  void SetUp() override {
    area_ = gtk_drawing_area_new();
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(area_), draw_area, &scene_, nullptr);
    view_ = strip_view_new(area_);
    window_ = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(window_, WIDTH, HEIGHT);
    gtk_window_set_decorated(window_, FALSE);
    gtk_window_set_child(window_, view_);
    gtk_window_present(window_);
    ASSERT_TRUE(testing::run_main_loop_until([&] {
      return gtk_widget_get_mapped(view_) && gtk_widget_get_width(view_) == WIDTH &&
             gtk_widget_get_height(view_) == HEIGHT;
    }));
  }

  void TearDown() override { gtk_window_destroy(window_); }

  bool draws_with_cairo() const {
    return GSK_IS_CAIRO_RENDERER(gtk_native_get_renderer(GTK_NATIVE(window_)));
  }

  static inline const char* renderer_name = "cairo";
  Scene scene_;
  GtkWidget* area_ = nullptr;
  GtkWidget* view_ = nullptr;
  GtkWindow* window_ = nullptr;
};

TEST_F(StripViewTest, ShowsTheChildsPictureExactly) {
  ASSERT_TRUE(draws_with_cairo());
  const NodePtr picture = picture_of(view_);
  ASSERT_NE(picture, nullptr);
  graphene_rect_t bounds;
  gsk_render_node_get_bounds(picture.get(), &bounds);
  EXPECT_EQ(bounds.size.width, WIDTH);
  EXPECT_EQ(bounds.size.height, HEIGHT);
  // Strips of the whole width, and a short one at the bottom.
  EXPECT_EQ(parts_of(picture.get()).size(), (HEIGHT + STRIP_HEIGHT - 1) / STRIP_HEIGHT);
  EXPECT_TRUE(same_pixels(pixels_of(picture.get(), WIDTH, HEIGHT).get(),
                          pixels_of(scene_, WIDTH, HEIGHT).get()));
}

TEST_F(StripViewTest, MakesNewStripsOnlyWhereThePixelsChanged) {
  ASSERT_TRUE(draws_with_cairo());
  const NodePtr first = picture_of(view_);

  // Nothing changed: the very same strips.
  gtk_widget_queue_draw(area_);
  const NodePtr unchanged = picture_of(view_);
  EXPECT_TRUE(new_rows(first.get(), unchanged.get()).empty());

  // The box moves from the second strip down across the border of the fifth and sixth: the
  // strips it left and those it entered are new, no other.
  scene_.box_y = 4 * STRIP_HEIGHT - 3;
  gtk_widget_queue_draw(area_);
  const NodePtr moved = picture_of(view_);
  const auto strip = [](int index) {
    return std::pair{static_cast<float>(index * STRIP_HEIGHT),
                     static_cast<float>((index + 1) * STRIP_HEIGHT)};
  };
  EXPECT_EQ(new_rows(unchanged.get(), moved.get()),
            (std::vector<std::pair<float, float>>{strip(1), strip(3), strip(4)}));
  EXPECT_TRUE(same_pixels(pixels_of(moved.get(), WIDTH, HEIGHT).get(),
                          pixels_of(scene_, WIDTH, HEIGHT).get()));

  // A change in the short last strip.
  scene_.box_y = HEIGHT - 4;
  gtk_widget_queue_draw(area_);
  const NodePtr bottom = picture_of(view_);
  const float last_top = static_cast<float>((HEIGHT / STRIP_HEIGHT) * STRIP_HEIGHT);
  EXPECT_EQ(new_rows(moved.get(), bottom.get()),
            (std::vector<std::pair<float, float>>{strip(3), strip(4), {last_top, HEIGHT}}));
  EXPECT_TRUE(same_pixels(pixels_of(bottom.get(), WIDTH, HEIGHT).get(),
                          pixels_of(scene_, WIDTH, HEIGHT).get()));
}

TEST_F(StripViewTest, StartsAfreshAtANewSize) {
  ASSERT_TRUE(draws_with_cairo());
  const NodePtr before = picture_of(view_);
  gtk_widget_set_size_request(view_, WIDTH + 40, HEIGHT + 20);
  ASSERT_TRUE(testing::run_main_loop_until([&] {
    return gtk_widget_get_width(view_) == WIDTH + 40 && gtk_widget_get_height(view_) == HEIGHT + 20;
  }));
  const NodePtr after = picture_of(view_);
  EXPECT_EQ(new_rows(before.get(), after.get()).size(), parts_of(after.get()).size());
  EXPECT_EQ(parts_of(after.get()).size(), (HEIGHT + 20 + STRIP_HEIGHT - 1) / STRIP_HEIGHT);
  EXPECT_TRUE(same_pixels(pixels_of(after.get(), WIDTH + 40, HEIGHT + 20).get(),
                          pixels_of(scene_, WIDTH + 40, HEIGHT + 20).get()));
}

// Under a GL renderer the GPU repaints cheaply: the child's picture goes to GTK as it is.
class StripViewOnGlTest : public StripViewTest {
 protected:
  static void SetUpTestSuite() {
    renderer_name = "gl";
    StripViewTest::SetUpTestSuite();
  }
};

TEST_F(StripViewOnGlTest, HandsOnTheChildsPictureAsItIs) {
  if (draws_with_cairo()) GTEST_SKIP() << "no GL renderer in this process";
  const NodePtr picture = picture_of(view_);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(gsk_render_node_get_node_type(picture.get()), GSK_CAIRO_NODE);
  graphene_rect_t bounds;
  gsk_render_node_get_bounds(picture.get(), &bounds);
  EXPECT_EQ(bounds.size.height, HEIGHT);
}

}  // namespace
}  // namespace quillmoor::shell
