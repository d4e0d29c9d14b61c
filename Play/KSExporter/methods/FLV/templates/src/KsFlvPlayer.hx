// The FLV method's player: plays the FLV named by the page's "flv" parameter on a
// stage the exporter sizes. Built twice: the player (with a click-to-pause controller
// strip below the video, unless the page says controller=off) and, with -D ks_display,
// the bare display of controller mode "none".
import flash.Lib;
import flash.display.Sprite;
import flash.events.MouseEvent;
import flash.events.NetStatusEvent;
import flash.media.Video;
import flash.net.NetConnection;
import flash.net.NetStream;

class KsFlvPlayer {
  static function param(name:String, fallback:String):String {
    var v:Dynamic = Reflect.field(Lib.current.loaderInfo.parameters, name);
    return v == null ? fallback : Std.string(v);
  }

  static function main() {
    var showWidth = Std.parseInt(param("showWidth", "320"));
    var showHeight = Std.parseInt(param("showHeight", "240"));
    var autoplay = param("autoplay", "off") == "on";
    var autorepeat = param("autorepeat", "off") == "on";
    var connection = new NetConnection();
    connection.connect(null);
    var stream = new NetStream(connection);
    stream.client = {onMetaData: function(meta:Dynamic) {}};
    var video = new Video(showWidth, showHeight);
    video.attachNetStream(stream);
    Lib.current.addChild(video);
    stream.addEventListener(NetStatusEvent.NET_STATUS, function(e:NetStatusEvent) {
      if (autorepeat && e.info.code == "NetStream.Play.Stop") stream.seek(0);
    });
    stream.play(param("flv", "movie.flv"));
    if (!autoplay) stream.pause();
#if !ks_display
    if (param("controller", "on") != "off") {
      var bar = new Sprite();
      bar.graphics.beginFill(0x404040);
      bar.graphics.drawRect(0, showHeight, showWidth, 20);
      bar.graphics.endFill();
      Lib.current.addChild(bar);
      bar.addEventListener(MouseEvent.CLICK, function(e:MouseEvent) { stream.togglePause(); });
    }
#end
  }
}
