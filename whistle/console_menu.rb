# The console's button menu: layout cells two columns wide at the top right
# while the console shows, one set of buttons for a released game and two
# (menu hidden or shown) during development. Simulation thread only.
module FWX
  class Console
    class Menu
      # [row, columns left of the last one, text, action]
      PRODUCTION_BUTTONS = [
        [0, 1, 'start replay', :start_replay], [0, 3, 'record gameplay', :record_gameplay],
        [0, 5, 'close console', :close_console],
        [1, 1, 'scroll up', :scroll_up], [1, 3, 'scroll down', :scroll_down], [1, 5, 'scroll end', :scroll_end]
      ].freeze
      HIDDEN_BUTTONS = [[0, 1, 'show menu', :show_menu]].freeze
      SHOWN_BUTTONS = [
        [0, 9, 'scroll up', :scroll_up], [0, 7, 'scroll down', :scroll_down], [0, 5, 'scroll end', :scroll_end],
        [0, 3, 'close console', :close_console], [0, 1, 'hide menu', :hide_menu],
        [1, 7, 'record gameplay', :record_gameplay], [1, 5, 'start replay', :start_replay],
        [1, 3, 'framerate diagnostics', :framerate_diagnostics], [1, 1, 'reset game', :reset_game],
        [2, 1, 'docs', :docs], [2, 3, 'itch wizard', :itch_wizard]
      ].freeze
      TEXT_WRAP = 5
      TEXT_SIZE_ENUM = -3

      # Buttons of the game's own: Hashes with `text` and `action` (a Proc is
      # called, a Symbol sent to the menu) and either `row` and `col` or a
      # rect (`x`, `y`, `w`, `h`).
      attr_accessor :custom_buttons
      attr_reader :console, :buttons

      def initialize(console)
        @console = console
        @custom_buttons = []
        @buttons = []
        @shown = false
      end

      def shown?
        @shown
      end

      def tick(args)
        @buttons = current_buttons
        out = args.outputs.reserved
        @buttons.each { |b| __draw__(out, b) }
        mouse = args.inputs.mouse
        click = mouse.click
        return nil unless click

        hit = @buttons.find { |b| __inside__(click, b) }
        return nil unless hit

        mouse.buttons.left.click = nil
        run(hit[:action])
      end

      def current_buttons
        set = if __production__
                PRODUCTION_BUTTONS
              elsif @shown
                SHOWN_BUTTONS
              else
                HIDDEN_BUTTONS
              end
        m = Layout.col_max_index
        set.map { |row, from_right, text, action| button(row, m - from_right, text, action) } +
          @custom_buttons.map { |b| __custom__(b) }
      end

      def button(row, col, text, action)
        rect = Layout.rect(row: row, col: col, w: 2, h: 1)
        { x: rect[:x], y: rect[:y], w: rect[:w], h: rect[:h], row: row, col: col, text: text, action: action }
      end

      def run(action)
        action.is_a?(Proc) ? action.call : send(action)
      end

      # Actions.

      def show_menu
        @shown = true
        nil
      end

      def hide_menu
        @shown = false
        nil
      end

      def close_console
        @shown = false
        @console.hide
      end

      def scroll_up
        @console.scroll_up_half
      end

      def scroll_down
        @console.scroll_down_half
      end

      def scroll_end
        @console.scroll_to_bottom
      end

      def record_gameplay
        $recording.start(100)
        nil
      end

      def start_replay
        $replay.start('replay.txt', speed: 1)
        nil
      end

      def reset_game
        $fwx.reset
      end

      def framerate_diagnostics
        @console.scroll_to_bottom
        $fwx.framerate_diagnostics
        nil
      end

      def itch_wizard
        @console.scroll_to_bottom
        $wizards.itch.restart
        nil
      end

      # There is no documentation site: the exported pages open from disk.
      def docs
        $fwx.open_docs
        nil
      end

      private

      def __production__
        $fwx.respond_to?(:production) && $fwx.production ? true : false
      end

      def __custom__(b)
        return b if b.key?(:x)

        button(b[:row] || 0, b[:col] || 0, b[:text].to_s, b[:action]).merge(b)
      end

      def __inside__(point, b)
        point.x >= b[:x] && point.x <= b[:x] + b[:w] && point.y >= b[:y] && point.y <= b[:y] + b[:h]
      end

      def __draw__(out, b)
        x = b[:x]
        y = b[:y]
        w = b[:w]
        h = b[:h]
        out << { x: x, y: y, w: w, h: h, r: 0, g: 0, b: 0, a: 255, primitive_marker: :solid }
        out << { x: x, y: y, w: w, h: h, r: 255, g: 255, b: 255, a: 255, primitive_marker: :border }
        lines = b[:text].to_s.wrapped_lines(TEXT_WRAP).map(&:strip).reject(&:empty?)
        lh = __line_height__
        cx = x + w / 2
        top = y + h / 2 + (lines.length - 1) * lh / 2
        lines.each_with_index do |line, i|
          out << { x: cx, y: top - i * lh, text: line, size_enum: TEXT_SIZE_ENUM, alignment_enum: 1,
                   vertical_alignment_enum: 1, r: 255, g: 255, b: 255, a: 255 }
        end
      end

      def __line_height__
        @line_height ||= begin
          _, h = $fwx.respond_to?(:calcstringbox) ? $fwx.calcstringbox('W', TEXT_SIZE_ENUM) : [0, 0]
          h.to_i > 0 ? h : 18
        end
      end
    end
  end
end
