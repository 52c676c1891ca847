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

# What the native tick calls on the runtime, in its simplest form.
# TODO: the tick chain (the 16 ms gate, the load-status machine, scheduled
# callbacks, pause and reset, exception reports) and the tick counters'
# own rules replace these.
module FWX
  class Runtime
    attr_accessor :reboot_requested

    def current_fps(simulation_fps, render_fps)
      @simulation_fps = simulation_fps
      @render_fps = render_fps
    end

    def __tick_count__
      @tick_count || -1
    end

    def __global_tick_count__
      @global_tick_count || -1
    end

    def quit_requested?
      @quit_requested || false
    end

    def request_quit
      @quit_requested = true
    end

    def get_ruby_reload_list
      @reload_list ||= []
    end

    def reload_complete
      @main_rb_loaded = true
    end

    def new_log_entry(level, ticks, subsystem, message)
    end

    def quit
    end

    def quit!
    end

    def __sdl_tick__(sdl_tick)
      @global_tick_count = __global_tick_count__ + 1
      unless @main_rb_loaded || @main_rb_failed
        get_ruby_reload_list << "app/main.rb"
        begin
          reload_requested_ruby_files_synchronously
        rescue Exception => e
          @main_rb_failed = true
          raise e
        end
      end
      return if @paused
      @tick_count = __tick_count__ + 1
      begin
        tick(@args)
      rescue Exception => e
        # The game stops ticking at its first exception, reported once.
        @paused = true
        raise e
      end
    end
  end
end
