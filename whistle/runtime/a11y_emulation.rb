# Emulated accessibility focus for games run without a screen reader.
module FWX
  # TODO: focus movement and announcements, with the accessibility issue.
  class A11yEmulation
    attr_reader :runtime

    def initialize(runtime)
      @runtime = runtime
    end
  end
end
