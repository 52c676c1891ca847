# The runtime: the single object the engine creates at every VM boot, which
# the native tick calls into.
module FWX
  class Runtime
    attr_reader :platform, :production, :vrmode, :logical_width, :logical_height, :argv, :binary_path,
                :y_offset, :orientation, :remote_hotload_enabled, :a11y_enabled, :ffi_draw

    # TODO: the rest of the runtime's set-up (native front objects, args,
    # console, recording, the runtime's global variables).
    def initialize(platform, production, vrmode, logical_width, logical_height, argv, binary_path, y_offset,
                   orientation, remote_hotload_enabled, a11y_enabled)
      $fwx ||= self
      $runtime ||= self
      @binary_path = binary_path.strip
      @platform = platform
      @production = production
      @vrmode = vrmode
      @argv = argv.strip
      @ffi_draw = FFI::Draw.new
      @orientation = orientation
      @logical_width = logical_width
      @logical_height = logical_height
      @y_offset = y_offset
      @remote_hotload_enabled = remote_hotload_enabled
      @a11y_enabled = a11y_enabled
      # The same Hash will be args.cvars; the engine fills it.
      $cvars ||= {}
    end
  end
end
