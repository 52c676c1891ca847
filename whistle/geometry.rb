# Rectangles, lines, points, circles, angles and vectors (args.geometry),
# and focus navigation between on-screen rects. The collision natives
# (intersect_rect?, find_*, each_intersect_rect, find_collisions) are added
# to the same module at boot; the Hash quad tree is in math.rb. Shapes are
# duck-typed: values are read by calling x, y, w, h ... on them. Simulation
# thread only.
#
# The module functions are singleton methods only: objects that include the
# module (every Hash, entities, marked Array points, AttrRect) get the short
# list of instance methods below and the natives, so that a Hash key or an
# entity property named like a module function (center, angle_to, rect ...)
# still reads as the value it holds.
module FWX
  module Geometry
    # Instance methods: self is the first shape.

    def inside_rect?(outer_rect, tolerance = 0.0)
      Geometry.inside_rect?(self, outer_rect, tolerance)
    end

    def intersects_rect?(*args)
      Geometry.intersects_rect?(*args)
    end

    # A keyword left out takes the receiver's own value of that name; a
    # receiver without one leaves the module's default.
    def scale_rect_extended(percentage_x: __geometry_own__(:percentage_x),
                            percentage_y: __geometry_own__(:percentage_y),
                            anchor_x: __geometry_own__(:anchor_x),
                            anchor_y: __geometry_own__(:anchor_y))
      Geometry.scale_rect_extended(self, percentage_x: percentage_x, percentage_y: percentage_y,
                                         anchor_x: anchor_x, anchor_y: anchor_y)
    end

    def scale_rect(percentage, *anchors)
      Geometry.scale_rect(self, percentage, *anchors)
    end

    def angle_to(other)
      Geometry.angle_to(self, other)
    end

    def angle_from(other)
      Geometry.angle_from(self, other)
    end

    def point_inside_circle?(circle_center_point, radius = nil)
      Geometry.point_inside_circle?(self, circle_center_point, radius)
    end

    def center_inside_rect(other_rect)
      Geometry.center_inside_rect(self, other_rect)
    end

    def center_inside_rect_x(other_rect)
      Geometry.center_inside_rect_x(self, other_rect)
    end

    def center_inside_rect_y(other_rect)
      Geometry.center_inside_rect_y(self, other_rect)
    end

    # Classes with an anchor_rect of their own (Hash, marked Arrays) use it.
    def anchor_rect(anchor_x, anchor_y)
      shift_rect(-(anchor_x * w), -(anchor_y * h))
    end

    def angle_given_point(*)
      raise ':angle_given_point has been deprecated use :angle_from instead.'
    end

    def line_to_rect(min_w: 0, min_h: 0)
      Geometry.line_to_rect(self, min_w: min_w, min_h: min_h)
    end

    def rect_to_line
      Geometry.rect_to_line(self)
    end

    def rect_center_point
      Geometry.rect_center_point(self)
    end

    def __geometry_own__(name)
      is_a?(Hash) || respond_to?(name) ? send(name) : nil
    end

    INTERSECTS_RECT_DEPRECATED = "intersects_rect? (with an \"s\") has been deprecated.\n" \
                                 "Use intersect_rect? instead (remove the \"s\").\n" \
                                 "\n" \
                                 "* NOTE:\n" \
                                 "Ruby's naming convention is to *never* include the \"s\" for\n" \
                                 "interrogative method names (methods that end with a ?). It\n" \
                                 "doesn't sound grammatically correct, but that has been the\n" \
                                 "rule for a long time (and why intersects_rect? has been deprecated).\n" \
                                 "\n"

    TO_SQUARE_DEPRECATED = "* WARNING: Numeric#to_square and Geometry::to_square are deprecated and will not be " \
                           "replaced by another function.\n" \
                           "\n" \
                           "An equivalent to this function would be\n" \
                           "\n" \
                           "#+begin_src\n" \
                           "  def to_square size, x, y, anchor_x = 0.5, anchor_y = nil\n" \
                           "    anchor_y ||= anchor_x\n" \
                           "    {\n" \
                           "      x: x,\n" \
                           "      y: y,\n" \
                           "      w: size,\n" \
                           "      h: size,\n" \
                           "      anchor_x: anchor_x,\n" \
                           "      anchor_y: anchor_y\n" \
                           "    }\n" \
                           "  end\n" \
                           "#+end_src\n"

    RECT_TO_CIRCLE_HELP = "Make sure the parameter adheres to one of the following:\n" \
                          "- A ~Hash~ with ~x~, ~y~, and ~radius~ (or an object that responds to ~x~, ~y~, and " \
                          "~radius~).\n" \
                          "- A ~Hash~ with ~x~, ~y~, ~w~, ~h~, ~anchor_x~, and ~anchor_y~ (or an object that " \
                          "responds to ~x~, ~y~, ~w~, ~h~, ~anchor_x~, and ~anchor_y~).\n" \
                          "  If the parameter is a ~Hash~, ~anchor_x~ and ~anchor_y~ are optional and default to " \
                          "~0~.\n"

    RECT_P_HELP = "An object is considered a rectangle if it responds to the following methods:\n" \
                  "- ~x~\n" \
                  "- ~y~\n" \
                  "- ~w~\n" \
                  "- ~h~\n" \
                  "- ~anchor_x~\n" \
                  "- ~anchor_y~\n" \
                  "\n"

    LINE_INTERSECT_NOTE = "** NOTE:\n" \
                          "As of Fenwhistle version 5.17, Geometry::line_intersect treats lines as line\n" \
                          "segments. If you want to treat lines as rays (infinite lines), use " \
                          "Geometry::ray_intersect.\n"

    class << self
      # Points and angles --------------------------------------------------

      def rotate_point(point, angle, around = nil)
        radians = angle.to_radians
        s = Math.sin(radians)
        k = Math.cos(radians)
        cx = around ? around.x : 0
        cy = around ? around.y : 0
        dx = point.x - cx
        dy = point.y - cy
        point.merge(x: dx * k - dy * s + cx, y: dx * s + dy * k + cy)
      end

      def cubic_bezier(t, a, b, c, d)
        s = 1 - t
        s * s * s * a + 3 * s * s * t * b + 3 * s * t * t * c + t * t * t * d
      end

      # The direction from start_point towards end_point, in [0, 360).
      def angle(start_point, end_point)
        (Math::PI + Math.atan2(start_point.y - end_point.y, start_point.x - end_point.x)).to_degrees % 360
      end

      def angle_to(start_point, end_point)
        angle(start_point, end_point)
      end

      def angle_from(start_point, end_point)
        angle(end_point, start_point)
      end

      # In [-180, 180).
      def angle_delta(angle_one, angle_two)
        ((angle_two % 360 - angle_one % 360) + 180) % 360 - 180
      end

      def angle_within_range?(test_angle, target_angle, range)
        angle_delta(target_angle, test_angle).abs <= range
      end

      # 1 when the shorter turn to target is counter-clockwise, -1 when
      # clockwise, 0 when there is none.
      def angle_turn_direction(angle, target_angle)
        d = target_angle % 360 - angle % 360
        if d > 180
          d -= 360
        elsif d < -180
          d += 360
        end
        d.sign
      end

      def angle_vector(degrees)
        radians = degrees.to_radians
        { x: Math.cos(radians), y: Math.sin(radians) }
      end

      def angle_vector_r(radians)
        { x: Math.cos(radians), y: Math.sin(radians) }
      end

      def distance(point_one, point_two)
        dx = point_two.x - point_one.x
        dy = point_two.y - point_one.y
        Math.sqrt(dx * dx + dy * dy)
      end

      def distance_squared(point_one, point_two)
        dx = point_one.x - point_two.x
        dy = point_one.y - point_two.y
        dx * dx + dy * dy
      end

      # Strictly inside: a point at the radius is outside.
      def point_inside_circle?(point, circle_center_point, radius = nil)
        radius ||= circle_center_point.radius
        dx = point.x - circle_center_point.x
        dy = point.y - circle_center_point.y
        dx * dx + dy * dy < radius * radius
      end

      def point_on_line?(point, line, tolerance = 0.1)
        px = point.x
        py = point.y
        x = line.x
        y = line.y
        x2 = line.x2
        y2 = line.y2
        to_start = Math.sqrt((px - x) * (px - x) + (py - y) * (py - y))
        to_end = Math.sqrt((px - x2) * (px - x2) + (py - y2) * (py - y2))
        length = Math.sqrt((x2 - x) * (x2 - x) + (y2 - y) * (y2 - y))
        (to_start + to_end - length).abs < tolerance
      end

      # Rectangles ----------------------------------------------------------

      def inside_rect?(inner_rect, outer_rect, tolerance = 0.0)
        return nil if !inner_rect || !outer_rect

        __inside_rect__?(inner_rect, outer_rect, tolerance)
      end

      # Runs for each entity on each tick: the anchors are read inline.
      def __inside_rect__?(inner_rect, outer_rect, tolerance = 0.0)
        iw = inner_rect.w || 0
        ih = inner_rect.h || 0
        ow = outer_rect.w || 0
        oh = outer_rect.h || 0
        if inner_rect.is_a?(Hash)
          iax = inner_rect.anchor_x || 0
          iay = inner_rect.anchor_y || 0
        else
          iax = __anchor_x__(inner_rect)
          iay = __anchor_y__(inner_rect)
        end
        if outer_rect.is_a?(Hash)
          oax = outer_rect.anchor_x || 0
          oay = outer_rect.anchor_y || 0
        else
          oax = __anchor_x__(outer_rect)
          oay = __anchor_y__(outer_rect)
        end
        il = inner_rect.x - iax * iw
        ib = inner_rect.y - iay * ih
        ol = outer_rect.x - oax * ow
        ob = outer_rect.y - oay * oh
        il + tolerance >= ol - tolerance &&
          il + iw - tolerance <= ol + ow + tolerance &&
          ib + tolerance >= ob - tolerance &&
          ib + ih - tolerance <= ob + oh + tolerance
      end

      # A rect's anchors: 0 when it has none (nil counts as none).
      def __anchor_x__(rect)
        return rect.anchor_x || 0 if rect.is_a?(Hash) || rect.respond_to?(:anchor_x)

        0
      end

      def __anchor_y__(rect)
        return rect.anchor_y || 0 if rect.is_a?(Hash) || rect.respond_to?(:anchor_y)

        0
      end

      def scale_rect(rect, percentage, *anchors)
        anchor_x, anchor_y = __scale_rect_anchors__(anchors)
        scale_rect_extended(rect, percentage_x: percentage, percentage_y: percentage,
                                  anchor_x: anchor_x, anchor_y: anchor_y)
      end

      # anchor_x the first (0 when missing), anchor_y the second (anchor_x
      # when missing).
      def __scale_rect_anchors__(anchors)
        flat = anchors.flatten
        anchor_x = flat[0].nil? ? 0 : flat[0]
        anchor_y = flat[1].nil? ? anchor_x : flat[1]
        [anchor_x, anchor_y]
      end

      def scale_rect_extended(rect, percentage_x: nil, percentage_y: nil, anchor_x: nil, anchor_y: nil)
        percentage_x ||= 1.0
        percentage_y ||= 1.0
        anchor_x ||= 0.0
        anchor_y ||= 0.0
        x = rect.x
        y = rect.y
        w = rect.w
        h = rect.h
        new_w = w * percentage_x
        new_h = h * percentage_y
        new_x = x + (w - new_w) * anchor_x
        new_y = y + (h - new_h) * anchor_y
        if rect.is_a?(Array)
          [new_x, new_y, new_w, new_h] + (rect[4..-1] || [])
        elsif rect.is_a?(Hash)
          rect.merge(x: new_x, y: new_y, w: new_w, h: new_h)
        else
          rect.x = new_x
          rect.y = new_y
          rect.w = new_w
          rect.h = new_h
          rect
        end
      end

      def center_inside_rect(rect, other_rect)
        copy = rect.shift_rect(0, 0)
        copy.x = other_rect.x + (other_rect.w - rect.w).half
        copy.y = other_rect.y + (other_rect.h - rect.h).half
        copy
      end

      def center_inside_rect_x(rect, other_rect)
        copy = rect.shift_rect(0, 0)
        copy.x = other_rect.x + (other_rect.w - rect.w).half
        copy.y = other_rect.y
        copy
      end

      def center_inside_rect_y(rect, other_rect)
        copy = rect.shift_rect(0, 0)
        copy.x = other_rect.x
        copy.y = other_rect.y + (other_rect.h - rect.h).half
        copy
      end

      # The rect without anchors, and its centre.
      def rect_props(rect)
        x = rect.x || 0
        y = rect.y || 0
        w = rect.w || 0
        h = rect.h || 0
        normalized = { x: x - w * __anchor_x__(rect), y: y - h * __anchor_y__(rect), w: w, h: h }
        normalized[:center] = __rect_center_point_normalized_rect__(normalized)
        normalized
      end

      def __rect_center_point_normalized_rect__(rect)
        { x: rect.x + rect.w / 2, y: rect.y + rect.h / 2 }
      end

      def rect_center_point(rect)
        if rect.is_a?(Hash) && (rect.anchor_x || rect.anchor_y)
          rect_props(rect)[:center]
        else
          __rect_center_point_normalized_rect__(rect)
        end
      end

      def center(shape)
        if __value__(shape, :w) && __value__(shape, :h)
          rect_center_point(shape)
        else
          line_center_point(shape)
        end
      end

      # One less on x only.
      def rect_to_line(rect)
        x = rect.x
        y = rect.y
        { x: x, y: y, x2: x + rect.w - 1, y2: y + rect.h }
      end

      def rect?(shape)
        if shape.is_a?(Hash)
          shape.w && shape.h ? true : false
        else
          [:x, :y, :w, :h, :anchor_x, :anchor_y].all? { |m| shape.respond_to?(m) }
        end
      end

      def to_square(size, x, y, anchor_x = 0.5, anchor_y = nil)
        log_once(:to_square, TO_SQUARE_DEPRECATED)
        anchor_y ||= anchor_x
        [x.shift_left(size * anchor_x), y.shift_down(size * anchor_y), size, size]
      end

      def intersects_rect?(*)
        raise INTERSECTS_RECT_DEPRECATED
      end

      # Lines ---------------------------------------------------------------

      def line_to_rect(line, min_w: 0, min_h: 0)
        line_rect(line, min_w: min_w, min_h: min_h)
      end

      def line_rect(line, min_w: 0, min_h: 0)
        if min_w < 0 || min_h < 0
          raise "* ERROR: ~Geometry::line_rect~\n" \
                "  ~min_w~ and ~min_h~ must be greater than min\n" \
                "  line:  #{line}\n" \
                "  min_w: #{min_w}\n" \
                "  min_h: #{min_h}\n"
        end

        x = line.x
        x2 = line.x2
        y = line.y
        y2 = line.y2
        x, x2 = x2, x if x2 < x
        y, y2 = y2, y if y2 < y
        w = x2 - x
        h = y2 - y
        if w < min_w
          w = min_w
          x -= min_w / 2
        end
        if h < min_h
          h = min_h
          y -= min_h / 2
        end
        { x: x, y: y, w: w, h: h }
      end

      def shift_line(line, dx, dy)
        if line.is_a?(Array)
          # [x, y, x2, y2, ...]
          copy = line.dup
          copy[0] += dx
          copy[1] += dy
          copy[2] += dx
          copy[3] += dy
          copy
        elsif line.is_a?(Hash)
          copy = line.dup
          copy.x = copy.x + dx
          copy.y = copy.y + dy
          copy.x2 = copy.x2 + dx
          copy.y2 = copy.y2 + dy
          copy
        else
          raise "shift_line for #{line} is not supported."
        end
      end

      def line_slope(line, replace_infinity: Float::INFINITY)
        replace_infinity = line[:replace_infinity] if !replace_infinity && line.is_a?(Hash)
        x = line.x
        y = line.y
        x2 = line.x2
        y2 = line.y2
        if y == y2 && x == x2
          raise "* ERROR: ~Geometry::line_slope~\n" \
                "  I was given a line with zero length and can't compute its slope:\n" \
                "  #{line}\n"
        end
        return 0 if y == y2
        return y2 < y ? -replace_infinity : replace_infinity if x == x2

        (y2 - y).fdiv(x2 - x).replace_infinity(replace_infinity)
      end

      def line_y_intercept(line, replace_infinity: nil)
        line.y - line_slope(line, replace_infinity: replace_infinity) * line.x
      rescue Exception => e
        raise "* ERROR: ~Geometry::line_y_intercept~\n" \
              "The following exception was thrown for line: #{line}\n" \
              "#{e}\n" \
              "\n" \
              "Consider passing in ~replace_infinity: VALUE~ to handle for vertical lines.\n"
      end

      def angle_between_lines(line_one, line_two, replace_infinity: nil)
        m1 = line_slope(line_one, replace_infinity: replace_infinity)
        m2 = line_slope(line_two, replace_infinity: replace_infinity)
        Math.atan((m1 - m2) / (1 + m2 * m1)).to_degrees
      end

      def line_rise_run(line)
        dx = line.x2 - line.x
        dy = line.y2 - line.y
        length = Math.sqrt(dx * dx + dy * dy)
        return { x: 0, y: 0 } unless length > 0

        { x: dx * 1.fdiv(length), y: dy * 1.fdiv(length) }
      end

      def line_angle(line)
        slope = line_slope(line)
        return 90 if slope == Float::INFINITY
        return 270 if slope == -Float::INFINITY

        Math.atan(slope).to_degrees
      end

      def line_horizontal?(line)
        a = line_angle(line)
        a == 0 || a == 180
      end

      def line_vertical?(line)
        a = line_angle(line)
        a == 90 || a == 270
      end

      def line_center_point(line)
        { x: (line.x + line.x2) / 2, y: (line.y + line.y2) / 2 }
      end

      def line_length(line)
        dx = line.x2 - line.x
        dy = line.y2 - line.y
        Math.sqrt(dx * dx + dy * dy)
      end

      def line_vec2(line)
        { x: line.x2 - line.x, y: line.y2 - line.y }
      end

      # The foot of the perpendicular from point (default: the line's start)
      # onto the infinite line.
      def line_normal(line, point = nil)
        x = line.x
        y = line.y
        px = point ? point.x : x
        py = point ? point.y : y
        u = vec2_normalize(line_vec2(line))
        ux = u.x
        uy = u.y
        d = ux * (px - x) + uy * (py - y)
        { x: x + ux * d, y: y + uy * d }
      end

      # :on, :left or :right of the line seen from its left end.
      def ray_test(point, line)
        x = line.x
        y = line.y
        x2 = line.x2
        y2 = line.y2
        slope = (y2 - y).fdiv(x2 - x)
        if x2 < x
          x, x2 = x2, x
          y, y2 = y2, y
        end
        r = (x2 - x) * (point.y - y) - (point.x - x) * (y2 - y)
        if r == 0
          :on
        elsif r < 0
          slope >= 0 ? :right : :left
        elsif r > 0
          slope >= 0 ? :left : :right
        end
      end

      # Where the two infinite lines cross, nil when they are parallel.
      def ray_intersect(line_one, line_two)
        x1 = line_one.x
        y1 = line_one.y
        x2 = line_one.x2
        y2 = line_one.y2
        x3 = line_two.x
        y3 = line_two.y
        x4 = line_two.x2
        y4 = line_two.y2
        d = (x1 - x2) * (y3 - y4) - (y1 - y2) * (x3 - x4)
        return nil if d == 0

        t = ((x1 - x3) * (y3 - y4) - (y1 - y3) * (x3 - x4)) / d
        { x: x1 + t * (x2 - x1), y: y1 + t * (y2 - y1) }
      end

      # Where the two segments cross, nil when they do not.
      def line_intersect(line_one, line_two)
        r = ray_intersect(line_one, line_two)
        return nil unless r && point_on_line?(r, line_one) && point_on_line?(r, line_two)

        r
      end

      def line?(shape)
        if shape.is_a?(Hash)
          shape.x2 && shape.y2 ? true : false
        else
          [:x, :y, :x2, :y2].all? { |m| shape.respond_to?(m) }
        end
      end

      # Circles and shapes --------------------------------------------------

      def circle?(shape)
        if shape.is_a?(Hash)
          shape.radius ? true : false
        else
          shape.respond_to?(:radius)
        end
      end

      # A circle as it is; a rect as the circle inscribed in it.
      def rect_to_circle(shape)
        return shape if circle?(shape)
        unless rect?(shape)
          raise "Parameter provided returned false for both Geometry::circle? and Geometry::rect?.\n"
        end

        w = shape.w
        h = shape.h
        {
          x: shape.x + w * (0.5 - (shape.anchor_x || 0)),
          y: shape.y + h * (0.5 - (shape.anchor_y || 0)),
          radius: w <= h ? w / 2 : h / 2
        }
      end

      def intersect_circle?(circle_one, circle_two)
        a = rect_to_circle(circle_one)
        b = rect_to_circle(circle_two)
        r = a.radius + b.radius
        distance_squared(a, b) <= r * r
      end

      def circle_intersect_line?(circle, line)
        center = { x: circle.x, y: circle.y }
        radius = circle.radius
        r2 = radius * radius
        p = line_normal(line, center)
        return false if distance_squared(center, p) > r2
        return true if inside_bounding_box?(p, line)
        return true if distance_squared(center, { x: line.x, y: line.y }) <= r2
        return true if distance_squared(center, { x: line.x2, y: line.y2 }) <= r2

        false
      end

      # What a value read from a shape is: nil when the shape has no such
      # method (a Hash answers every key, a missing one as nil).
      def __value__(shape, name)
        return shape.send(name) if shape.is_a?(Hash) || shape.respond_to?(name)

        nil
      end

      def __shape_type__(shape)
        return :circle if __value__(shape, :radius)
        return :line if __value__(shape, :x2) && __value__(shape, :y2)
        return :rect if __value__(shape, :w) && __value__(shape, :h)
        return :point if __value__(shape, :x) && __value__(shape, :y)

        nil
      end

      def __shape_to_rect__(shape)
        case __shape_type__(shape)
        when :line
          line_to_rect(shape)
        when :rect
          shape
        when :point
          { x: shape.x, y: shape.y, w: 0, h: 0 }
        when :circle
          # The circle's bounding square.
          r = shape.radius
          { x: shape.x - r, y: shape.y - r, w: r * 2, h: r * 2 }
        else
          raise "* ERROR: ~Geometry::__shape_to_rect__~\n" \
                "  The shape #{shape} does not have enough information to be converted to a rectangle.\n" \
                "  It must have at least one of the following:\n" \
                "  - ~x~, ~y~, ~radius~ (circle)\n" \
                "  - ~x~, ~y~, ~w~, ~h~ (rectangle)\n" \
                "  - ~x~, ~y~, ~x2~, ~y2~ (line)\n" \
                "  - ~x~, ~y~ (point)\n"
        end
      end

      def intersect_bounding_box?(shape_one, shape_two, tolerance = 0.0)
        return nil if !shape_one || !shape_two

        intersect_rect?(__shape_to_rect__(shape_one), __shape_to_rect__(shape_two), tolerance)
      end

      def inside_bounding_box?(shape_one, shape_two, tolerance = 0.0)
        return nil if !shape_one || !shape_two

        __inside_rect__?(__shape_to_rect__(shape_one), __shape_to_rect__(shape_two), tolerance)
      end

      # Vectors -------------------------------------------------------------

      def vec2_dot_product(v1, v2)
        v1.x * v2.x + v1.y * v2.y
      end

      def vec2_angle(v)
        (Math.atan2(v.y, v.x).to_degrees + 360) % 360
      end

      def vec2_add(v1, v2)
        { x: v1.x + v2.x, y: v1.y + v2.y }
      end

      def vec2_subtract(v1, v2)
        { x: v1.x - v2.x, y: v1.y - v2.y }
      end

      def vec2_normalize(v)
        m = vec2_magnitude(v)
        { x: v.x / m, y: v.y / m }
      end

      def vec2_scale(v, scalar)
        { x: v.x * scalar, y: v.y * scalar }
      end

      def vec2_magnitude(v)
        x = v.x
        y = v.y
        (x * x + y * y)**0.5
      end

      def vec2_normal(v)
        { x: -v.y, y: v.x }
      end

      # Navigation between rects (menus) ------------------------------------

      def rect_navigate(rect:, rects:, left_right: nil, up_down: nil, directional_vector: nil, wrap_x: true,
                        wrap_y: true, using: nil)
        directional_vector ||= { x: 0, y: 0 }
        left_right ||= directional_vector.x.sign
        up_down ||= directional_vector.y.sign
        rect ||= rects.first
        current = rect_navigate_left_right(rect: rect, rects: rects, left_right: left_right, wrap: wrap_x,
                                           using: using)
        unless wrap_y
          # A move to the right that came out on a higher row wrapped from the
          # bottom row to the top one (and to the left, the other way round):
          # that is a vertical wrap. Rows are compared on the rects used for
          # geometry, as the move itself compared them.
          current_y = __navigation_rect__(current, using).y
          rect_y = __navigation_rect__(rect, using).y
          if (current_y > rect_y && left_right == 1) || (current_y < rect_y && left_right == -1)
            current = rect
          end
        end
        rect_navigate_up_down(rect: current, rects: rects, up_down: up_down, wrap: wrap_y, using: using)
      end

      def rect_navigate_left_right(rect:, rects:, left_right: 0, using: nil, wrap: true)
        left_right ||= 0
        return rect if !rect || !rects || rects.empty? || left_right == 0

        s, entries = __navigation_entries__(rect, rects, using)
        sx = s[:x]
        sy = s[:y]
        chosen = nil
        if left_right > 0
          chosen = __navigation_first__(entries.select { |e| e[1] > sx && e[2] == sy }) { |e| [e[3]] }
          if !chosen && wrap
            row = __navigation_first__(entries.select { |e| e[2] < sy }) { |e| [-e[2], e[3]] }
            chosen = if row
                       row_y = row[2]
                       __navigation_first__(entries.select { |e| e[2] == row_y }) { |e| [e[1]] }
                     else
                       __navigation_first__(entries) { |e| [-e[2], e[1]] }
                     end
          end
        else
          chosen = __navigation_first__(entries.select { |e| e[1] < sx && e[2] == sy }) { |e| [e[3]] }
          if !chosen && wrap
            row = __navigation_first__(entries.select { |e| e[2] > sy }) { |e| [e[2], e[3]] }
            chosen = if row
                       row_y = row[2]
                       __navigation_first__(entries.select { |e| e[2] == row_y }) { |e| [-e[1]] }
                     else
                       __navigation_first__(entries) { |e| [e[2], -e[1]] }
                     end
          end
        end
        chosen ? chosen[0] : rect
      end

      def rect_navigate_up_down(rect:, rects:, up_down: 0, using: nil, wrap: true)
        up_down ||= 0
        return rect if !rect || !rects || rects.empty? || up_down == 0

        s, entries = __navigation_entries__(rect, rects, using)
        sx = s[:x]
        sy = s[:y]
        chosen = nil
        if up_down > 0
          key = proc { |e| [e[2], (sx - e[1]).abs] }
          chosen = __navigation_first__(entries.select { |e| e[2] > sy }, &key)
          chosen = __navigation_first__(entries, &key) if !chosen && wrap
        else
          key = proc { |e| [-e[2], (sx - e[1]).abs] }
          chosen = __navigation_first__(entries.select { |e| e[2] < sy }, &key)
          chosen = __navigation_first__(entries, &key) if !chosen && wrap
        end
        chosen ? chosen[0] : rect
      end

      # The rect used for geometry: `using` a Symbol is sent to it, another
      # callable is called with it, nil leaves it as it is.
      def __navigation_rect__(rect, using)
        return rect if using.nil?
        return rect.send(using) if using.is_a?(Symbol)

        using.call(rect)
      end

      # The subject's centre and, per candidate, [element, centre x,
      # centre y, distance from the subject's centre].
      def __navigation_entries__(rect, rects, using)
        s = rect_props(__navigation_rect__(rect, using))[:center]
        entries = rects.map do |r|
          c = rect_props(__navigation_rect__(r, using))[:center]
          [r, c[:x], c[:y], distance(s, c)]
        end
        [s, entries]
      end

      # The entry that sorts first by the block's key (an Array compared
      # element by element); the earliest in the list on a tie.
      def __navigation_first__(entries)
        best = nil
        best_key = nil
        entries.each do |e|
          key = yield(e)
          if best.nil? || (key <=> best_key) == -1
            best = e
            best_key = key
          end
        end
        best
      end
    end

    # Texts of the re-raised errors, by function: the arguments' texts and
    # the caught exception's. The wrappers made from this table re-raise the
    # caught exception's class with the text.
    WRAPPED = {
      scale_rect: ['rect, percentage, *anchors', lambda do |rect, percentage, anchors, e|
        ax, ay = Geometry.__scale_rect_anchors__(anchors)
        ":scale_rect failed for rect: #{rect} percentage: #{percentage} anchors [#{ax} (x), #{ay} (y)].\n#{e}"
      end],
      scale_rect_extended: ['rect, percentage_x: nil, percentage_y: nil, anchor_x: nil, anchor_y: nil',
                            lambda do |rect, px, py, ax, ay, e|
                              ":scale_rect_extended failed for rect: #{rect} percentage_x: #{px} " \
                              "percentage_y: #{py} anchors_x: #{ax} anchor_y: #{ay}.\n#{e}"
                            end],
      to_square: ['size, x, y, anchor_x = 0.5, anchor_y = nil', lambda do |size, x, y, ax, ay, e|
        ":to_square failed for size: #{size} x: #{x} y: #{y} anchor_x: #{ax} anchor_y: #{ay}.\n#{e}"
      end],
      distance: ['point_one, point_two', lambda do |p1, p2, e|
        ":distance failed for point_one: #{p1} point_two #{p2}.\n#{e}"
      end],
      angle: ['start_point, end_point', lambda do |s, t, e|
        ":angle failed for start_point: #{s} end_point: #{t}.\n#{e}"
      end],
      angle_from: ['start_point, end_point', lambda do |s, t, e|
        ":angle_from failed for start_point: #{s} end_point: #{t}.\n#{e}"
      end],
      angle_to: ['start_point, end_point', lambda do |s, t, e|
        ":angle_to failed for start_point: #{s} end_point: #{t}.\n#{e}"
      end],
      point_inside_circle?: ['point, circle_center_point, radius = nil', lambda do |point, center, radius, e|
        # The radius in use: nil when reading it is what failed.
        radius ||= begin
          center.radius
        rescue Exception
          nil
        end
        ":point_inside_circle? failed for point: #{point} circle_center_point: #{center} radius: #{radius}.\n#{e}"
      end],
      inside_rect?: ['inner_rect, outer_rect, tolerance = 0.0', lambda do |inner, outer, _t, e|
        ":inside_rect? failed for inner_rect: #{inner} outer_rect: #{outer}.\n#{e}"
      end],
      center_inside_rect: ['rect, other_rect', lambda do |_rect, other, e|
        "* ERROR:\ncenter_inside_rect for self #{Geometry} and other_rect #{other}.\n#{e}.\n"
      end],
      center_inside_rect_x: ['rect, other_rect', lambda do |_rect, other, e|
        "* ERROR:\ncenter_inside_rect_x for self #{Geometry} and other_rect #{other}.\n#{e}.\n"
      end],
      center_inside_rect_y: ['rect, other_rect', lambda do |_rect, other, e|
        "* ERROR:\ncenter_inside_rect_y for self #{Geometry} and other_rect #{other}.\n#{e}.\n"
      end],
      rect_props: ['rect', lambda do |rect, e|
        "* ERROR:\nGeometry.rect_props for rect #{rect}\n#{e}\n"
      end],
      line_slope: ['line, replace_infinity: Float::INFINITY', lambda do |line, value, e|
        "* ERROR:\nGeometry::line_slope for v1 #{line} replace_infinity: #{value}.\n#{e}\n"
      end],
      ray_intersect: ['line_one, line_two', lambda do |l1, l2, e|
        "* ERROR:\nGeometry::ray_intersect for line_one #{l1}, line_two #{l2}.\n#{e}\n"
      end],
      line_intersect: ['line_one, line_two', lambda do |l1, l2, e|
        "* ERROR:\nGeometry::line_intersect for line_one #{l1}, line_two #{l2}.\n\n#{LINE_INTERSECT_NOTE}#{e}\n"
      end],
      intersect_bounding_box?: ['shape_one, shape_two, tolerance = 0.0', lambda do |a, b, _t, e|
        "* ERROR:\nGeometry::intersect_bounding_box? for inner_shape #{a}, outer_shape #{b}.\n#{e}\n"
      end],
      inside_bounding_box?: ['shape_one, shape_two, tolerance = 0.0', lambda do |a, b, _t, e|
        "* ERROR:\nGeometry::inside_bounding_box? for inner_shape #{a}, outer_shape #{b}.\n#{e}\n"
      end],
      line_horizontal?: ['line', ->(line, e) { "* ERROR:\nGeometry::line_horizontal? for line #{line}.\n#{e}\n" }],
      line_vertical?: ['line', ->(line, e) { "* ERROR:\nGeometry::line_vertical? for line #{line}.\n#{e}\n" }],
      line_angle: ['line', ->(line, e) { "* ERROR:\nGeometry::line_angle for line #{line}.\n#{e}\n" }],
      line_vec2: ['line', ->(line, e) { "* ERROR:\nGeometry::line_vec2 for line #{line}.\n#{e}.\n" }],
      vec2_dot_product: ['v1, v2', lambda do |a, b, e|
        "* ERROR:\nGeometry::vec2_dot_product for v1 #{a} v2: #{b}.\n#{e}\n"
      end],
      vec2_add: ['v1, v2', ->(a, b, e) { "* ERROR:\nGeometry::vec2_add for v1 #{a} and v2 #{b}.\n#{e}\n" }],
      vec2_subtract: ['v1, v2', lambda do |a, b, e|
        "* ERROR:\nGeometry::vec2_subtract for v1 #{a} and v2 #{b}.\n#{e}\n"
      end],
      vec2_angle: ['v', ->(v, e) { "* ERROR:\nGeometry::vec2_angle for v #{v}.\n#{e}\n" }],
      vec2_normalize: ['v', ->(v, e) { "* ERROR:\nGeometry::vec2_normalize for v #{v}.\n#{e}\n" }],
      vec2_normal: ['v', ->(v, e) { "* ERROR:\nGeometry::vec2_normal for v #{v}.\n#{e}\n" }],
      vec2_magnitude: ['v', ->(v, e) { "* ERROR:\nGeometry::vec2_magnitude for v #{v}.\n#{e}.\n" }],
      vec2_scale: ['v, scalar', lambda do |v, s, e|
        "* ERROR:\nGeometry::vec2_scale for v #{v} and scalar #{s}.\n#{e}\n"
      end],
      distance_squared: ['point_one, point_two', lambda do |p1, p2, e|
        "* ERROR:\nGeometry::distance_squared for p1 #{p1} and p2 #{p2}.\n#{e}.\n"
      end],
      circle_intersect_line?: ['circle, line', lambda do |circle, line, e|
        "* ERROR:\nGeometry::circle_intersect_line? for circle #{circle} and line #{line}.\n#{e}\n"
      end],
      line_normal: ['line, point = nil', lambda do |line, point, e|
        "* ERROR:\nGeometry::line_normal for line #{line} and point #{point}.\n#{e}\n"
      end],
      rect_to_circle: ['shape', lambda do |rect, e|
        "* ERROR:\nGeometry::rect_to_circle for rect #{rect}.\n#{e}\n#{RECT_TO_CIRCLE_HELP}"
      end],
      rect?: ['shape', ->(shape, e) { "* ERROR:\nGeometry::rect? for shape #{shape}.\n\n#{RECT_P_HELP}#{e}\n" }],
      intersect_circle?: ['circle_one, circle_two', lambda do |a, b, e|
        "* ERROR:\nGeometry::intersect_circle? for circle_one #{a} and circle_two #{b}.\n#{e}\n"
      end],
      point_on_line?: ['point, line, tolerance = 0.1', lambda do |point, line, t, e|
        "* ERROR:\nGeometry::point_on_line? for point #{point}, line #{line}, tolerance #{t}.\n#{e}\n"
      end]
    }.freeze

    # Source of one wrapper: the body moves to __<name>_unwrapped__ (a
    # trailing ? stays last) and the wrapper calls it directly, so a call
    # that raises nothing costs one more method call and no allocation.
    def self.__wrapper_source__(name, params)
      text = name.to_s
      body = text.end_with?('?') ? "__#{text[0..-2]}_unwrapped__?" : "__#{text}_unwrapped__"
      call = []
      values = []
      params.split(', ').each do |param|
        if param.include?(':')
          key = param.split(':')[0]
          call << "#{key}: #{key}"
          values << key
        else
          local = param.split(' = ')[0]
          call << local
          values << local.delete('*')
        end
      end
      [body,
       "def self.#{text}(#{params})\n" \
       "  #{body}(#{call.join(', ')})\n" \
       "rescue Exception => e\n" \
       "  raise e, FWX::Geometry::WRAPPED[:#{text}][1].call(#{(values + ['e']).join(', ')})\n" \
       "end\n"]
    end

    # A reload of this file defines the bodies again above, so they are
    # wrapped again here.
    WRAPPED.each do |name, (params, _message)|
      body, source = __wrapper_source__(name, params)
      singleton_class.send(:alias_method, body, name)
      module_eval(source)
    end

    class << self
      alias rect_normalize rect_props
      alias rect rect_props
      alias line_to_vec2 line_vec2
      alias vec2_sub vec2_subtract
    end
  end
end
