# Retired runtime methods: each raises a message naming what replaced it,
# so an old game fails with directions instead of a NoMethodError.
module FWX
  class Runtime
    module Deprecated
      def current_framerate_raw
        raise "  * ERROR:\n  current_framerate_raw has been deprecated, use current_framerate instead.\n\n"
      end

      def suppress_print_help_when_mouse_clicked
        raise '* ERROR: fwx.suppress_print_help_when_mouse_clicked has been deprecated. ' \
              'Use fwx.log_level which can have the value of :on or :off.'
      end

      def suppress_framerate_warning
        raise '* ERROR: fwx.suppress_framerate_warning has been deprecated. ' \
              'Use fwx.log_level which can have the value of :on or :off.'
      end

      def suppress_print_help_when_mouse_clicked=(_value)
        raise '* ERROR: fwx.suppress_print_help_when_mouse_clicked has been deprecated. Use fwx.log_level = :off.'
      end

      def suppress_framerate_warning=(_value)
        raise '* ERROR: fwx.suppress_framerate_warning has been deprecated. Use fwx.log_level = :off.'
      end

      # The example in the text is kept word for word, missing comma and all.
      def take_screenshot=(_value)
        raise '* ERROR: fwx.take_screenshot= has been deprecated. Instead do: ' \
              "args.outputs.screenshots << [0, 0, 1280, 720 'screenshot.png']."
      end
    end

    include Deprecated
  end
end
