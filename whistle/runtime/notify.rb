# The notification strip: a short message along the bottom of the screen,
# with the engine's logo, fading in and out over a number of ticks. It is
# drawn into the reserved outputs, so the game's own outputs never see it.
module FWX
  module Notify
    NOTIFICATION_LOGO = 'console-logo.png'
    NOTIFICATION_FADE_TICKS = 15
    NOTIFICATION_LINE_HEIGHT = 40
    NOTIFICATION_WRAP_LANDSCAPE = 110
    NOTIFICATION_WRAP_PORTRAIT = 60

    def notify(message, duration = 300)
      notify!(message, duration)
    end

    def notify!(message, duration = 300)
      ArgumentChecks.numeric!(:notify, :duration, duration)
      return nil if @production

      __show_notification__(message.nil? ? '' : message.to_s, duration, 255, false)
    end

    # A second of the logo alone.
    def notify_subdued!
      notify!('', 60)
    end

    def notify_extended!(message: '', duration: 300, env: :dev, a: 255, overwrite: nil)
      ArgumentChecks.numeric!(:notify_extended, :duration, duration)
      ArgumentChecks.numeric!(:notify_extended, :a, a)
      return nil if @production && env != :prod

      __show_notification__(message.nil? ? '' : message.to_s, duration, a, overwrite)
    end

    def notify_extended(**opts)
      notify_extended!(**opts)
    end

    def tick_notification
      return nil if Kernel.tick_count <= -1

      if @console.visible?
        __drop_notification__
        return nil
      end
      return nil unless @notification_message && @notification_duration && @global_notification_at

      now = Kernel.global_tick_count
      start = @global_notification_at
      duration = @notification_duration
      if now > start + duration
        __drop_notification__
        return nil
      end

      alpha = __notification_alpha__(now, start, duration)
      grid = @args.grid
      reserved = @args.outputs.reserved
      left = grid.left
      bottom = grid.bottom
      lines = __notification_lines__(grid)
      count = lines.length
      lines.each_with_index do |line, i|
        y = bottom + NOTIFICATION_LINE_HEIGHT * (count - 1 - i)
        reserved << { x: left, y: y, w: grid.w, h: NOTIFICATION_LINE_HEIGHT, r: 0, g: 0, b: 0, a: alpha,
                      primitive_marker: :solid }
        reserved << { x: left + 60, y: y + 30, text: line, r: 255, g: 255, b: 255, a: alpha,
                      primitive_marker: :label }
      end
      logo_y = count == 0 ? bottom : bottom + (count * NOTIFICATION_LINE_HEIGHT).idiv(2) - 20
      reserved << { x: left + 10, y: logo_y, w: 40, h: 40, path: NOTIFICATION_LOGO, a: alpha,
                    primitive_marker: :sprite }
      nil
    end

    private

    def __show_notification__(message, duration, max_alpha, overwrite)
      return nil if !overwrite && message == @notification_message

      @global_notification_at = Kernel.global_tick_count
      @notification_duration = duration
      @notification_message = message
      @notification_max_alpha = max_alpha
      @console.add_text("* NOTIFY: #{message}") unless message.strip.empty?
      nil
    end

    def __drop_notification__
      @global_notification_at = nil
      @notification_duration = nil
      @notification_message = nil
      @notification_max_alpha = nil
    end

    # Rises over the first ticks and falls over the last; a notification
    # too short for both takes the lower of the two, so it never jumps.
    # The start is a global tick, so the curves run on global ticks too.
    def __notification_alpha__(now, start, duration)
      fade = NOTIFICATION_FADE_TICKS
      rise = Easing.smooth_start(start_at: start, duration: fade, tick_count: now)
      fall = Easing.smooth_start(start_at: start + duration - fade, duration: fade, tick_count: now, flip: true)
      (@notification_max_alpha || 255) * (rise < fall ? rise : fall)
    end

    def __notification_lines__(grid)
      message = @notification_message.strip
      return [] if message.empty?

      width = grid.portrait? ? NOTIFICATION_WRAP_PORTRAIT : NOTIFICATION_WRAP_LANDSCAPE
      @args.string.wrapped_lines(message, width).map { |line| line.chomp.lstrip }
    end
  end

  class Runtime
    include Notify
  end
end
